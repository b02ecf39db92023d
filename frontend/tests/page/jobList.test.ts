import { describe, expect, it } from 'vitest';
import { upsertJob } from '../../src/jobList';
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
