import { describe, expect, it } from 'vitest';
import { mergeJobLists, newerRecord, upsertJob } from '../../src/jobList';
import { makeJob } from './fixtures';

describe('upsertJob', () => {
  it('replaces a known job in place and keeps the order', () => {
    const newer = makeJob({ created_at: '2025-01-02T00:00:00Z' });
    const older = makeJob({ created_at: '2025-01-01T00:00:00Z' });
    const updated = { ...older, status: 'processing' as const };
    const list = upsertJob([newer, older], updated);
    expect(list.map((job) => job.id)).toEqual([newer.id, older.id]);
    expect(list[1]).toBe(updated);
  });

  it('adds an unknown job in date order, newest first', () => {
    const newest = makeJob({ created_at: '2025-01-03T00:00:00Z' });
    const oldest = makeJob({ created_at: '2025-01-01T00:00:00Z' });
    const middle = makeJob({ created_at: '2025-01-02T00:00:00+00:00' });
    expect(upsertJob([newest, oldest], middle).map((job) => job.id)).toEqual([newest.id, middle.id, oldest.id]);
  });

  it('puts a new job ahead of older ones with the same time', () => {
    const first = makeJob({ created_at: '2025-01-01T00:00:00Z' });
    const second = makeJob({ created_at: '2025-01-01T00:00:00Z' });
    const fresh = makeJob({ created_at: '2025-01-01T00:00:00Z' });
    expect(upsertJob([first, second], fresh).map((job) => job.id)).toEqual([fresh.id, first.id, second.id]);
  });

  it('leaves the list it was given untouched', () => {
    const list = [makeJob()];
    upsertJob(list, makeJob());
    expect(list).toHaveLength(1);
  });
});

describe('newerRecord', () => {
  const job = makeJob({ status: 'processing', updated_at: '2025-01-01T10:00:00.000200Z' });
  it.each([
    ['a later change', { status: 'transcribing', chunks_completed: 1, updated_at: '2025-01-01T10:00:00.000300Z' }, true],
    ['an earlier change, within the same millisecond', { status: 'queued', updated_at: '2025-01-01T10:00:00.000100Z' }, false],
    ['the same change', { updated_at: '2025-01-01T10:00:00.000200Z' }, false],
    ['a record of the same time that has come further', { status: 'transcribing', updated_at: '2025-01-01T10:00:00.000200Z' }, true],
  ] as const)('%s: replaces the one held = %s', (_, change, replaces) => {
    const incoming = { ...job, ...change };
    expect(newerRecord(job, incoming)).toBe(replaces ? incoming : job);
  });

  it('never lets a final job look unfinished again', () => {
    const done = { ...job, status: 'completed' as const, updated_at: '2025-01-01T10:00:01Z' };
    expect(newerRecord(done, { ...job, updated_at: '2025-01-01T10:00:02Z' })).toBe(done);
  });
});

describe('mergeJobLists', () => {
  it('keeps the jobs Start made meanwhile and the newer record of each job', () => {
    const listed = makeJob({ created_at: '2025-01-01T00:00:00Z', updated_at: '2025-01-01T00:00:00Z' });
    const startedDone = makeJob({ created_at: '2025-01-02T00:00:00Z', status: 'completed', updated_at: '2025-01-02T00:01:00Z' });
    const startedQueued = makeJob({ created_at: '2025-01-03T00:00:00Z' });
    const staleOfDone = { ...startedDone, status: 'processing' as const, updated_at: '2025-01-02T00:00:30Z' };
    const merged = mergeJobLists([startedQueued, startedDone], [staleOfDone, listed]);
    expect(merged.map((entry) => entry.id)).toEqual([startedQueued.id, startedDone.id, listed.id]);
    expect(merged[1]).toBe(startedDone);
  });

  it('takes the answer as it is when the screen holds nothing yet', () => {
    const answer = [makeJob({ created_at: '2025-01-01T00:00:00Z' }), makeJob({ created_at: '2025-01-02T00:00:00Z' })];
    expect(mergeJobLists([], answer)).toEqual(answer);
  });
});
