import { afterEach, describe, expect, it, vi } from 'vitest';
import { mergeJobLists, newerRecord, timeKey, upsertJob } from '../../src/jobList';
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

// Engines differ on the digits past the milliseconds: V8 and WebKitGTK cut them, others keep them.
const ENGINES = [
  ['cuts', () => undefined],
  [
    'keeps',
    () => {
      const parse = Date.parse;
      vi.spyOn(Date, 'parse').mockImplementation((text) => {
        const fraction = /\.\d{3}(\d+)/.exec(text)?.[1];
        return parse(text) + (fraction ? Number(`0.${fraction}`) : 0);
      });
    },
  ],
] as const;

describe.each(ENGINES)('time keys where the engine %s the digits past the milliseconds', (_, engine) => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['2025-01-01T10:00:00.000800Z', '2025-01-01T10:00:00.001100Z'],
    ['2025-01-01T10:00:00.999999Z', '2025-01-01T10:00:01.000001Z'],
    ['2025-01-01T10:00:00.000999+00:00', '2025-01-01T10:00:00.001000+00:00'],
  ])('orders %s before %s, across a millisecond boundary', (earlier, later) => {
    engine();
    expect(timeKey(later) - timeKey(earlier)).toBeGreaterThan(0);
    expect(timeKey(later) - timeKey(earlier)).toBeLessThan(0.5);
  });

  it.each([
    ['2025-01-01T10:00:00.5Z', Date.UTC(2025, 0, 1, 10) + 500],
    ['2025-01-01T12:00:00.000250+02:00', Date.UTC(2025, 0, 1, 10) + 0.25],
    ['2025-01-01t09:30:00.123456789-00:30', Date.UTC(2025, 0, 1, 10) + 123.456789],
    ['2025-01-01T10:00Z', Date.UTC(2025, 0, 1, 10)],
    ['2025-01-01T10:00:00', new Date(2025, 0, 1, 10).getTime()],
    ['not a time', 0],
  ])('reads %s as its own text says', (text, key) => {
    engine();
    expect(timeKey(text)).toBeCloseTo(key, 3);
  });

  it('orders the list newest first to the microsecond, a job made earlier in the same millisecond behind', () => {
    engine();
    const later = makeJob({ created_at: '2025-01-01T10:00:00.000300Z' });
    const earlier = makeJob({ created_at: '2025-01-01T10:00:00.000100Z' });
    expect(upsertJob([later], earlier).map((job) => job.id)).toEqual([later.id, earlier.id]);
  });

  it('keeps the later of two records of a job less than a millisecond apart', () => {
    engine();
    const last = makeJob({ status: 'transcribing', chunks_completed: 1, chunks_count: 1, updated_at: '2025-01-01T10:00:00.000800Z' });
    const done = { ...last, status: 'completed' as const, updated_at: '2025-01-01T10:00:00.001100Z' };
    expect(newerRecord(last, done)).toBe(done);
    const late = { ...last, status: 'processing' as const, chunks_completed: 0, updated_at: '2025-01-01T10:00:00.000700Z' };
    const running = { ...last, chunks_count: 2, updated_at: '2025-01-01T10:00:00.001100Z' };
    expect(newerRecord(running, late)).toBe(running);
  });
});
