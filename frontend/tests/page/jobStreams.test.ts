import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeAllStreams, createJobStreams, subscribeJob } from '../../src/jobStreams';
import type { TranscriptionJobOut } from '../../src/types';
import { StandInEventSource } from './eventSourceStandIn';
import { makeJob } from './fixtures';

beforeEach(() => {
  StandInEventSource.reset();
  vi.stubGlobal('EventSource', StandInEventSource);
});

afterEach(() => vi.unstubAllGlobals());

function minutes(n: number): string {
  return new Date(Date.UTC(2025, 0, 1, 10, n)).toISOString();
}

describe('subscribeJob', () => {
  it('listens to exactly the five named events, without credentials, at the job address', () => {
    const streams = createJobStreams();
    subscribeJob(makeJob({ id: 'abc-1' }), streams, () => undefined);
    const [source] = StandInEventSource.opened;
    expect(source.url).toBe('/api/transcriptions/abc-1/events');
    expect(source.withCredentials).toBe(false);
    expect(source.listenedEvents().sort()).toEqual(
      ['job.chunk_done', 'job.completed', 'job.failed', 'job.snapshot', 'job.status'].sort(),
    );
  });

  it('hands on every record and closes after a final one', () => {
    const streams = createJobStreams();
    const seen: TranscriptionJobOut[] = [];
    const job = makeJob();
    subscribeJob(job, streams, (record) => seen.push(record));
    const [source] = StandInEventSource.opened;
    source.emit('job.snapshot', job);
    source.emit('job.status', { ...job, status: 'processing' });
    source.emit('job.chunk_done', { ...job, status: 'transcribing', chunks_completed: 1, chunks_count: 2 });
    expect(source.closed).toBe(false);
    source.emit('job.completed', { ...job, status: 'completed', transcript: 'hello' });
    expect(seen.map((record) => record.status)).toEqual(['queued', 'processing', 'transcribing', 'completed']);
    expect(source.closed).toBe(true);
    expect(streams.open.size).toBe(0);
  });

  it('closes at once after a final snapshot, having handed it on', () => {
    const streams = createJobStreams();
    const seen: TranscriptionJobOut[] = [];
    const job = makeJob();
    subscribeJob(job, streams, (record) => seen.push(record));
    StandInEventSource.opened[0].emit('job.snapshot', { ...job, status: 'failed', error: 'boom' });
    expect(seen).toHaveLength(1);
    expect(StandInEventSource.opened[0].closed).toBe(true);
  });

  it('opens nothing for a job already followed or already final', () => {
    const streams = createJobStreams();
    const job = makeJob();
    subscribeJob(job, streams, () => undefined);
    subscribeJob(job, streams, () => undefined);
    subscribeJob(makeJob({ status: 'completed' }), streams, () => undefined);
    subscribeJob(makeJob({ status: 'failed' }), streams, () => undefined);
    expect(StandInEventSource.opened).toHaveLength(1);
  });

  it('closes on an error without opening the stream again', () => {
    const streams = createJobStreams();
    const seen: TranscriptionJobOut[] = [];
    const job = makeJob();
    subscribeJob(job, streams, (record) => seen.push(record));
    const [source] = StandInEventSource.opened;
    source.emit('job.snapshot', { ...job, status: 'processing' });
    source.fail();
    expect(source.closed).toBe(true);
    expect(streams.open.size).toBe(0);
    expect(StandInEventSource.opened).toHaveLength(1);
    expect(seen.map((record) => record.status)).toEqual(['processing']);
  });

  it('closes every stream when the screen goes away', () => {
    const streams = createJobStreams(2);
    for (let i = 0; i < 3; i += 1) subscribeJob(makeJob(), streams, () => undefined);
    closeAllStreams(streams);
    expect(StandInEventSource.open()).toHaveLength(0);
    expect(streams.open.size + streams.waiting.length).toBe(0);
  });
});

describe('the cap on open streams', () => {
  it('keeps the oldest jobs open and opens the next one as a stream closes', () => {
    const streams = createJobStreams(2);
    const jobs = [0, 1, 2, 3].map((n) => makeJob({ created_at: minutes(n) }));
    const seen: string[] = [];
    // Newest first, the order the backend lists them in.
    for (const job of [...jobs].reverse()) subscribeJob(job, streams, (record) => seen.push(record.id));
    const openUrls = () => StandInEventSource.open().map((source) => source.url);
    expect(openUrls().sort()).toEqual([jobs[0], jobs[1]].map((job) => `/api/transcriptions/${job.id}/events`).sort());

    const sourceOf = (job: TranscriptionJobOut) => StandInEventSource.open().find((s) => s.url.includes(`/${job.id}/`))!;
    sourceOf(jobs[0]).emit('job.completed', { ...jobs[0], status: 'completed' });
    expect(openUrls()).toContain(`/api/transcriptions/${jobs[2].id}/events`);

    sourceOf(jobs[1]).fail();
    expect(openUrls()).toContain(`/api/transcriptions/${jobs[3].id}/events`);
    expect(StandInEventSource.open()).toHaveLength(2);

    // A job that waited catches up from its snapshot and still reaches its final state live.
    sourceOf(jobs[3]).emit('job.snapshot', { ...jobs[3], status: 'transcribing' });
    sourceOf(jobs[3]).emit('job.failed', { ...jobs[3], status: 'failed' });
    expect(seen).toEqual([jobs[0].id, jobs[3].id, jobs[3].id]);
    expect(StandInEventSource.open()).toHaveLength(1);
  });

  it('never holds more than the limit open, however many jobs start', () => {
    const streams = createJobStreams();
    const jobs = Array.from({ length: 20 }, (_, n) => makeJob({ created_at: minutes(n) }));
    for (const job of jobs) subscribeJob(job, streams, () => undefined);
    expect(StandInEventSource.open()).toHaveLength(streams.limit);
    expect(streams.waiting).toHaveLength(20 - streams.limit);
    subscribeJob(jobs[19], streams, () => undefined);
    expect(streams.waiting).toHaveLength(20 - streams.limit);
  });
});
