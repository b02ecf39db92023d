import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HttpError } from '../../src/httpClient';
import { FORGOTTEN_JOB, LiveJobs } from '../../src/liveJobs';
import type { JobStatus, TranscriptionJobOut } from '../../src/types';
import { StandInEventSource } from './eventSourceStandIn';
import { makeJob } from './fixtures';

beforeEach(() => {
  StandInEventSource.reset();
  vi.stubGlobal('EventSource', StandInEventSource);
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function minutes(n: number): string {
  return new Date(Date.UTC(2025, 0, 1, 10, n)).toISOString();
}

const streamUrl = (job: TranscriptionJobOut) => `/api/transcriptions/${job.id}/events`;
const openUrls = () => StandInEventSource.open().map((source) => source.url);
const sourceOf = (job: TranscriptionJobOut) => StandInEventSource.open().find((source) => source.url === streamUrl(job))!;

function notFound(): HttpError {
  return new HttpError('Request failed with status code 404', { status: 404, data: { detail: 'transcription job not found' } });
}

// A stand-in backend for the one-job route and the list: it answers with the current records after
// `delayMs`, and notes what it was asked for ("list" for the list) and how many requests it holds at
// once. While `down` it cannot be reached at all.
function backend(jobs: TranscriptionJobOut[], delayMs = 20) {
  const state = new Map(jobs.map((job) => [job.id, job]));
  const asked: string[] = [];
  const link = { down: false };
  let inFlight = 0;
  let mostInFlight = 0;
  const answer = async <T>(what: string, reply: () => T): Promise<T> => {
    asked.push(what);
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    inFlight -= 1;
    if (link.down) throw new HttpError('Network Error');
    return reply();
  };
  const fetchJob = (id: string) =>
    answer(id, () => {
      const job = state.get(id);
      if (!job) throw notFound();
      return job;
    });
  // Newest first, as the backend lists its jobs.
  const fetchJobs = () => answer('list', () => [...state.values()].reverse());
  const set = (job: TranscriptionJobOut, status: JobStatus, extra: Partial<TranscriptionJobOut> = {}) => {
    const next = { ...state.get(job.id)!, status, ...extra };
    state.set(job.id, next);
    return next;
  };
  return { fetchJob, fetchJobs, asked, set, state, link, mostInFlight: () => mostInFlight, forget: (job: TranscriptionJobOut) => state.delete(job.id) };
}

function follower(
  jobs: TranscriptionJobOut[],
  fetchJob: (id: string) => Promise<TranscriptionJobOut>,
  fetchJobs?: () => Promise<TranscriptionJobOut[]>,
) {
  const seen: TranscriptionJobOut[] = [];
  const live = new LiveJobs({ onJob: (record) => seen.push(record), fetchJob, fetchJobs });
  live.follow(jobs);
  const latest = (job: TranscriptionJobOut) => seen.filter((record) => record.id === job.id).at(-1);
  return { live, seen, latest };
}

describe('a job stream', () => {
  it('listens to exactly the five named events, without credentials, at the job address', () => {
    const { live } = follower([makeJob({ id: 'abc-1' })], backend([]).fetchJob);
    const [source] = StandInEventSource.opened;
    expect(source.url).toBe('/api/transcriptions/abc-1/events');
    expect(source.withCredentials).toBe(false);
    expect(source.listenedEvents().sort()).toEqual(
      ['job.chunk_done', 'job.completed', 'job.failed', 'job.snapshot', 'job.status'].sort(),
    );
    live.close();
  });

  it('hands on every record and closes after a final one', () => {
    const job = makeJob();
    const { live, seen } = follower([job], backend([job]).fetchJob);
    const [source] = StandInEventSource.opened;
    source.emit('job.snapshot', job);
    source.emit('job.status', { ...job, status: 'processing' });
    source.emit('job.chunk_done', { ...job, status: 'transcribing', chunks_completed: 1, chunks_count: 2 });
    expect(source.closed).toBe(false);
    source.emit('job.completed', { ...job, status: 'completed', transcript: 'hello' });
    expect(seen.map((record) => record.status)).toEqual(['queued', 'processing', 'transcribing', 'completed']);
    expect(source.closed).toBe(true);
    expect(live.openStreams.size).toBe(0);
  });

  it('closes at once after a final snapshot, having handed it on', () => {
    const job = makeJob();
    const { seen } = follower([job], backend([job]).fetchJob);
    StandInEventSource.opened[0].emit('job.snapshot', { ...job, status: 'failed', error: 'boom' });
    expect(seen).toHaveLength(1);
    expect(StandInEventSource.opened[0].closed).toBe(true);
  });

  it('opens nothing for a job already followed or already final', () => {
    const job = makeJob();
    const { live } = follower([job, job, makeJob({ status: 'completed' }), makeJob({ status: 'failed' })], backend([]).fetchJob);
    live.follow([job]);
    expect(StandInEventSource.opened).toHaveLength(1);
    expect(live.refreshed()).toEqual([]);
  });

  it('closes on an error, never opens it again, and follows the job by refresh until it ends', async () => {
    const job = makeJob();
    const service = backend([job]);
    const { seen, latest } = follower([job], service.fetchJob);
    const [source] = StandInEventSource.opened;
    source.emit('job.snapshot', { ...job, status: 'processing' });
    service.set(job, 'transcribing', { chunks_completed: 1, chunks_count: 2, updated_at: '2025-01-01T10:01:00Z' });
    source.fail();
    expect(source.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(latest(job)).toMatchObject({ status: 'transcribing', chunks_completed: 1 });

    service.set(job, 'completed', { chunks_completed: 2, updated_at: '2025-01-01T10:02:00Z' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(latest(job)?.status).toBe('completed');
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(5000);
    expect(service.asked).toEqual([]);
    expect(StandInEventSource.opened).toHaveLength(1);
    expect(seen.map((record) => record.status)).toEqual(['processing', 'transcribing', 'completed']);
  });

  it('a job whose stream fails at once, with the backend out of reach, is asked again until it answers', async () => {
    const job = makeJob();
    const service = backend([job]);
    service.link.down = true;
    const { latest, live } = follower([job], service.fetchJob);
    StandInEventSource.opened[0].fail();
    // One request a round, a second apart.
    await vi.advanceTimersByTimeAsync(2500);
    expect(service.asked).toEqual([job.id, job.id, job.id]);
    expect(latest(job)).toBeUndefined();

    service.link.down = false;
    service.set(job, 'processing', { updated_at: '2025-01-01T10:01:00Z' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(latest(job)?.status).toBe('processing');
    expect(StandInEventSource.opened).toHaveLength(1);
    live.close();
  });

  it('a job the backend no longer knows reads as failed, with the reason, and is not asked again', async () => {
    const job = makeJob({ status: 'transcribing', chunks_completed: 1, chunks_count: 4 });
    const service = backend([]);
    const { latest } = follower([job], service.fetchJob);
    StandInEventSource.opened[0].fail();
    await vi.advanceTimersByTimeAsync(20);
    expect(latest(job)).toMatchObject({ status: 'failed', error: FORGOTTEN_JOB, chunks_completed: 1 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(service.asked).toEqual([job.id]);
  });
});

describe('many jobs at once', () => {
  // A round asks for each job at most once, 20 ms apiece; rounds start a second apart.
  const ROUND_MS = 1000;

  // Ten jobs, oldest first, of which a backend running eight at a time has started eight. The page
  // asks at once for the jobs it has just been given (the six running ones without a stream, and the
  // first that waits), and that round has ended when this returns.
  async function tenRunning() {
    const jobs = Array.from({ length: 10 }, (_, n) => makeJob({ created_at: minutes(n), updated_at: minutes(n) }));
    const service = backend(jobs);
    for (const job of jobs.slice(0, 8)) service.set(job, 'processing', { updated_at: minutes(20) });
    // Listed newest first, as the backend sends them.
    const followed = follower([...jobs].reverse(), service.fetchJob, service.fetchJobs);
    await vi.advanceTimersByTimeAsync(7 * 20);
    return { jobs, service, ...followed };
  }

  it('streams the two oldest and refreshes the others the backend runs, one request at a time', async () => {
    const { jobs, service, latest, live } = await tenRunning();
    expect(openUrls().sort()).toEqual([streamUrl(jobs[0]), streamUrl(jobs[1])].sort());
    expect(service.asked).toEqual(jobs.slice(2, 9).map((job) => job.id));
    expect(service.mostInFlight()).toBe(1);
    for (const job of jobs.slice(2, 8)) expect(latest(job)?.status).toBe('processing');
    expect(latest(jobs[9])).toBeUndefined();

    // The chunk counter follows at the next round, which starts a second after the last one began.
    service.set(jobs[5], 'transcribing', { chunks_completed: 1, chunks_count: 3, updated_at: minutes(21) });
    await vi.advanceTimersByTimeAsync(ROUND_MS - 7 * 20 - 1);
    expect(latest(jobs[5])?.status).toBe('processing');
    await vi.advanceTimersByTimeAsync(7 * 20 + 1);
    expect(latest(jobs[5])).toMatchObject({ status: 'transcribing', chunks_completed: 1 });
    live.close();
  });

  it('learns from one list answer where every job of a Start stands, then refreshes the running ones', async () => {
    const jobs = Array.from({ length: 10 }, (_, n) => makeJob({ created_at: minutes(n), updated_at: minutes(n) }));
    const service = backend(jobs);
    for (const job of jobs.slice(0, 8)) service.set(job, 'processing', { updated_at: minutes(20) });
    const { live, latest } = follower([], service.fetchJob, service.fetchJobs);
    live.followStarted([...jobs].reverse());
    await vi.advanceTimersByTimeAsync(20);
    for (const job of jobs.slice(0, 8)) expect(latest(job)?.status).toBe('processing');
    expect(service.asked).toEqual(['list']);

    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(ROUND_MS + 7 * 20);
    expect(service.asked).toEqual(jobs.slice(2, 9).map((job) => job.id));
    expect(service.mostInFlight()).toBe(1);

    // Without the list the round goes on one job at a time, as any round does.
    service.link.down = true;
    const later = makeJob({ created_at: minutes(11), updated_at: minutes(11) });
    const another = makeJob({ created_at: minutes(12), updated_at: minutes(12) });
    service.asked.length = 0;
    live.followStarted([another, later]);
    await vi.advanceTimersByTimeAsync(2 * 20);
    expect(service.asked).toEqual(['list', jobs[2].id]);
    live.close();
  });

  it('takes the job made first as the next in line, to the microsecond, whatever order Start answered in', () => {
    // Made a fifth of a millisecond apart, the backend starts them in this order: the first two within one
    // millisecond, so only the microseconds tell them apart, the third across that millisecond's edge,
    // where digits past the milliseconds weighed too much would put it first.
    const times = ['2025-01-01T10:00:00.000700Z', '2025-01-01T10:00:00.000900Z', '2025-01-01T10:00:00.001100Z'];
    const jobs = times.map((time) => makeJob({ created_at: time, updated_at: time }));
    const live = new LiveJobs({ onJob: () => undefined, fetchJob: backend(jobs).fetchJob, streamLimit: 0 });
    live.follow([jobs[2], jobs[1], jobs[0]]);
    expect(live.refreshed().map((job) => job.id)).toEqual([jobs[0].id]);
    live.close();
  });

  it('asks for the next job in the same round when a refreshed one turns out to be final', async () => {
    const { jobs, service, latest, live } = await tenRunning();
    service.set(jobs[2], 'completed', { updated_at: minutes(30) });
    service.set(jobs[8], 'processing', { updated_at: minutes(30) });
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(ROUND_MS + 20);
    expect(latest(jobs[2])?.status).toBe('completed');
    expect(latest(jobs[8])?.status).toBe('processing');
    expect(service.asked).toEqual(jobs.slice(2, 10).map((job) => job.id));
    live.close();
  });

  it('asks at once for the job next in line when a job ends and frees its run slot', async () => {
    const { jobs, service, latest, live } = await tenRunning();
    service.set(jobs[8], 'processing', { updated_at: minutes(40) });
    sourceOf(jobs[0]).emit('job.completed', { ...jobs[0], status: 'completed', updated_at: minutes(40) });
    service.asked.length = 0;
    // Well within the second that the next round would otherwise wait for.
    await vi.advanceTimersByTimeAsync(8 * 20);
    expect(latest(jobs[8])?.status).toBe('processing');
    expect(service.asked).toContain(jobs[8].id);
    live.close();
  });

  it('follows a Start that settles while a round is asking with its list answer right after that round', async () => {
    const { service, latest, live } = await tenRunning();
    // Two requests into the next round.
    await vi.advanceTimersByTimeAsync(ROUND_MS - 7 * 20 + 2 * 20);
    const started = [11, 12].map((n) => makeJob({ created_at: minutes(n), updated_at: minutes(n) }));
    for (const job of started) service.state.set(job.id, { ...job, status: 'processing', updated_at: minutes(20) });
    service.asked.length = 0;
    live.followStarted(started);
    // The rest of the round, then the list (a timer of no delay waits a millisecond).
    await vi.advanceTimersByTimeAsync(5 * 20 + 20 + 2);
    for (const job of started) expect(latest(job)?.status).toBe('processing');
    expect(service.asked.at(-1)).toBe('list');
    for (const job of started) expect(service.asked).not.toContain(job.id);
    live.close();
  });

  it('gives a freed stream to a running job, and never closes a stream for another job', async () => {
    const { jobs, service, live } = await tenRunning();
    // An older job followed late (the list arriving after Start) takes no stream from a running one.
    const older = makeJob({ created_at: minutes(-5), updated_at: minutes(-5) });
    service.state.set(older.id, older);
    live.follow([older]);
    expect(StandInEventSource.opened.filter((source) => source.closed)).toEqual([]);

    sourceOf(jobs[0]).emit('job.completed', { ...jobs[0], status: 'completed', updated_at: minutes(40) });
    // The running jobs come before the older one that, as far as the page knows, still waits.
    expect(openUrls().sort()).toEqual([streamUrl(jobs[1]), streamUrl(jobs[2])].sort());
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(2 * ROUND_MS);
    expect(service.asked).toContain(older.id);
    expect(service.asked).not.toContain(jobs[2].id);
    live.close();
  });

  it('asks only for the first waiting job while the others wait behind it', async () => {
    const jobs = Array.from({ length: 10 }, (_, n) => makeJob({ created_at: minutes(n), updated_at: minutes(n) }));
    const service = backend(jobs);
    const { live, latest } = follower(jobs, service.fetchJob);
    await vi.advanceTimersByTimeAsync(2 * ROUND_MS + 20);
    expect(service.asked).toEqual([jobs[2].id, jobs[2].id, jobs[2].id]);

    // Two slots free at once: the first waiting job has started, and so has the one behind it.
    service.set(jobs[2], 'processing', { updated_at: minutes(20) });
    service.set(jobs[3], 'processing', { updated_at: minutes(20) });
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(ROUND_MS + 40);
    expect(service.asked).toEqual([2, 3, 4].map((n) => jobs[n].id));
    expect(latest(jobs[3])?.status).toBe('processing');
    live.close();
  });

  it('stops asking for a job whose refresh fails, and asks for nothing once closed', async () => {
    const { jobs, service, live } = await tenRunning();
    service.forget(jobs[3]);
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(ROUND_MS);
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(ROUND_MS);
    expect(service.asked).toEqual([2, 4, 5, 6, 7, 8].map((n) => jobs[n].id));

    live.close();
    service.asked.length = 0;
    await vi.advanceTimersByTimeAsync(5 * ROUND_MS);
    expect(service.asked).toEqual([]);
    expect(StandInEventSource.open()).toEqual([]);
  });
});
