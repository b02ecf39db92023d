// Keeps every unfinished job's row live: a server-sent-event stream for a few jobs, and a short
// refresh through the one-job route for the others that the backend may be running.
//
// Browsers allow six HTTP/1.1 connections per host, shared by all tabs of the page, and an open
// stream holds one for as long as its job runs. So only `streamLimit` streams are open at once: two,
// which leave room for Start's uploads, the list, the refreshes, and a second tab with its own two.
// The other jobs are asked for through the one-job route, in rounds `refreshMs` apart and one request
// at a time: each job last seen running, and the oldest job last seen queued. The backend starts its
// jobs in the order they were made, so while that one still waits every newer one waits too; once it
// has started, the next one in line is asked in the same round. So a job that starts or finishes a
// chunk shows within about a second whichever way it is followed, and jobs that wait cost nothing.
//
// A stream, once open, is never closed for another job: only its job's final record, an error, or
// `close` end it. Its slot then goes to the job that gains most from a stream: a running one first,
// the oldest first. A stream's first message is a snapshot, so a job that was refreshed until then
// loses nothing. Every record, from either road, goes to `onJob`; the list's update rule keeps the
// newer of two records.
//
// Start's answers come only once every upload of its batch has settled, so by then the backend may be
// running any number of its jobs. Asked one by one in line, each started job would be found one round
// trip after the one before it; so the round after a batch begins with one list answer, which tells
// where every job stands.
//
// A job whose stream failed is refreshed from then on and never gets a stream again: the browser
// would reconnect a failed stream over and over, and a row left with its last record would show a
// job running long after it ended. A refresh that finds the backend unreachable is tried again in
// the next round; one that the backend answers with "not found" means the backend was restarted and
// forgot the job, which will then never end, so its row says so instead of running on.
import { isAxiosError } from 'axios';
import { readJobEvent } from './answers';
import { getJob, jobEventsUrl, listJobs } from './api';
import { newerRecord, timeKey } from './jobList';
import { isFinalStatus, type TranscriptionJobOut } from './types';

export const STREAM_LIMIT = 2;
export const REFRESH_MS = 1000;

export const JOB_EVENTS = ['job.snapshot', 'job.status', 'job.chunk_done', 'job.completed', 'job.failed'] as const;

export const FORGOTTEN_JOB = 'The backend was restarted and no longer knows this job';

export interface LiveJobsOptions {
  onJob: (job: TranscriptionJobOut) => void;
  streamLimit?: number;
  refreshMs?: number;
  fetchJob?: (id: string) => Promise<TranscriptionJobOut>;
  fetchJobs?: () => Promise<TranscriptionJobOut[]>;
}

function isRunning(job: TranscriptionJobOut): boolean {
  return job.status === 'processing' || job.status === 'transcribing';
}

// The order the backend starts its jobs in. A Start makes many jobs within one millisecond, and its
// answers come in any order, so the microseconds decide which waiting job is next in line.
function oldestFirst(a: TranscriptionJobOut, b: TranscriptionJobOut): number {
  return timeKey(a.created_at) - timeKey(b.created_at);
}

function isNotFound(failure: unknown): boolean {
  return isAxiosError(failure) && failure.response?.status === 404;
}

// The backend answered: the next job of the round can still be asked. Without an answer it is
// unreachable, and every other job would fail the same way.
function isAnswered(failure: unknown): boolean {
  return isAxiosError(failure) && failure.response !== undefined;
}

export class LiveJobs {
  // The registry of open streams, at most one per job id.
  readonly openStreams = new Map<string, EventSource>();
  // Every unfinished job followed, with the latest record seen of it.
  private readonly followed = new Map<string, TranscriptionJobOut>();
  // Jobs no longer followed, having been seen final. A record of one that arrives later by another
  // road (the list answer, say) is older and starts nothing again.
  private readonly ended = new Set<string>();
  // Followed jobs whose stream failed: refreshed only, never streamed again.
  private readonly streamFailed = new Set<string>();
  private readonly onJob: (job: TranscriptionJobOut) => void;
  private readonly streamLimit: number;
  private readonly refreshMs: number;
  private readonly fetchJob: (id: string) => Promise<TranscriptionJobOut>;
  private readonly fetchJobs: () => Promise<TranscriptionJobOut[]>;
  // The next round begins with the list: a batch was added whose records may be out of date.
  private catchUp = false;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshing = false;
  private nextRoundSoon = false;
  private lastRound = 0;
  private closed = false;

  constructor(options: LiveJobsOptions) {
    this.onJob = options.onJob;
    this.streamLimit = options.streamLimit ?? STREAM_LIMIT;
    this.refreshMs = options.refreshMs ?? REFRESH_MS;
    this.fetchJob = options.fetchJob ?? getJob;
    this.fetchJobs = options.fetchJobs ?? listJobs;
  }

  // Follows the unfinished jobs among `jobs` from now on; for a final job, or one already followed,
  // only the record kept of it may change. The streams are given out once the whole batch is known,
  // so the order of `jobs` does not matter.
  follow(jobs: readonly TranscriptionJobOut[]): void {
    this.track(jobs);
  }

  // Follows the jobs a Start made, whose records are as old as the slowest upload of their batch.
  followStarted(jobs: readonly TranscriptionJobOut[]): void {
    const added = this.track(jobs);
    if (added > 1 && this.refreshed().length > 0) this.catchUp = true;
  }

  // Gives the number of jobs it began to follow.
  private track(jobs: readonly TranscriptionJobOut[]): number {
    if (this.closed) return 0;
    let added = 0;
    for (const job of jobs) {
      const known = this.followed.get(job.id);
      if (known) {
        this.followed.set(job.id, newerRecord(known, job));
      } else if (!isFinalStatus(job.status) && !this.ended.has(job.id)) {
        this.followed.set(job.id, job);
        added += 1;
      }
    }
    this.fillStreams();
    if (added > 0) this.refreshSoon();
    else this.scheduleRefresh();
    return added;
  }

  // The jobs followed by refresh rather than by a stream, in the order they are asked for.
  refreshed(): TranscriptionJobOut[] {
    const unstreamed = [...this.followed.values()].filter((job) => !this.openStreams.has(job.id)).sort(oldestFirst);
    const nextInLine = unstreamed.find((job) => !isRunning(job));
    return unstreamed.filter((job) => isRunning(job) || job === nextInLine);
  }

  close(): void {
    this.closed = true;
    for (const source of this.openStreams.values()) source.close();
    this.openStreams.clear();
    this.followed.clear();
    this.ended.clear();
    this.streamFailed.clear();
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  private receive(record: TranscriptionJobOut): void {
    if (this.closed) return;
    const known = this.followed.get(record.id);
    if (known) this.followed.set(record.id, newerRecord(known, record));
    this.onJob(record);
    if (isFinalStatus(record.status)) this.stopFollowing(record.id);
  }

  // The job is final: nothing asks for it again. Its end frees a run slot in the backend, which the
  // job next in line takes at once, so that one is asked for at once too.
  private stopFollowing(id: string): void {
    this.followed.delete(id);
    this.ended.add(id);
    this.streamFailed.delete(id);
    this.closeStream(id);
    this.fillStreams();
    this.refreshSoon();
  }

  private closeStream(id: string): void {
    const source = this.openStreams.get(id);
    if (source) {
      source.close();
      this.openStreams.delete(id);
    }
  }

  // The job goes on by refresh, asked at once: it may have moved on, or ended, while its stream
  // was failing.
  private streamFailedFor(id: string): void {
    this.closeStream(id);
    this.streamFailed.add(id);
    this.fillStreams();
    this.refreshSoon();
  }

  private fillStreams(): void {
    if (this.openStreams.size >= this.streamLimit) return;
    const candidates = [...this.followed.values()]
      .filter((job) => !this.openStreams.has(job.id) && !this.streamFailed.has(job.id))
      .sort((a, b) => Number(isRunning(b)) - Number(isRunning(a)) || oldestFirst(a, b));
    for (const job of candidates.slice(0, this.streamLimit - this.openStreams.size)) this.openStream(job.id);
  }

  private openStream(id: string): void {
    const source = new EventSource(jobEventsUrl(id), { withCredentials: false });
    this.openStreams.set(id, source);
    const current = () => this.openStreams.get(id) === source;
    const receive = (message: MessageEvent<string>) => {
      if (!current()) return;
      let record: TranscriptionJobOut;
      try {
        record = readJobEvent(message.data, id);
      } catch {
        this.streamFailedFor(id);
        return;
      }
      this.receive(record);
    };
    for (const name of JOB_EVENTS) source.addEventListener(name, receive as EventListener);
    // A failed connection, an error answer or an end before a final status: the browser would
    // reconnect on its own, which the page never wants.
    source.onerror = () => {
      source.close();
      if (current()) this.streamFailedFor(id);
    };
  }

  // The backend's list, or nothing when it cannot be had: the round then asks for its jobs one by one
  // as any other round does, and finds out there whether the backend can be reached.
  private async listed(): Promise<TranscriptionJobOut[]> {
    try {
      return await this.fetchJobs();
    } catch {
      return [];
    }
  }

  // A round at once instead of at its time. A round under way may have asked for the job in question
  // already, so the next one then follows it without the wait.
  private refreshSoon(): void {
    if (this.refreshing) {
      this.nextRoundSoon = true;
      return;
    }
    if (this.refreshTimer) {
      clearTimeout(this.refreshTimer);
      this.refreshTimer = null;
    }
    this.scheduleRefresh(true);
  }

  // Rounds start `refreshMs` apart, or as soon as the last one ends when it took longer. Jobs that
  // were just added are asked for at once: Start's answers come only once every upload has settled,
  // and the first of them may be running by then.
  private scheduleRefresh(soon = false): void {
    if (this.closed || this.refreshing || this.refreshTimer) return;
    if (this.refreshed().length === 0) return;
    const wait = soon ? 0 : Math.max(0, this.lastRound + this.refreshMs - Date.now());
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      void this.refreshRound();
    }, wait);
  }

  // One request at a time, so the refreshes never take more than one connection. The next job to ask
  // is chosen afresh after every answer: when one job turns out to be final, the next one in line may
  // already run in its place, and it is asked in the same round.
  private async refreshRound(): Promise<void> {
    this.refreshing = true;
    this.nextRoundSoon = false;
    this.lastRound = Date.now();
    const asked = new Set<string>();
    try {
      if (this.catchUp) {
        this.catchUp = false;
        for (const record of await this.listed()) {
          if (this.closed) return;
          if (!this.followed.has(record.id)) continue;
          asked.add(record.id);
          this.receive(record);
        }
      }
      for (;;) {
        if (this.closed) return;
        const job = this.refreshed().find((candidate) => !asked.has(candidate.id));
        if (!job) return;
        asked.add(job.id);
        let record: TranscriptionJobOut;
        try {
          record = await this.fetchJob(job.id);
        } catch (failure) {
          const known = this.followed.get(job.id);
          if (this.closed || !known || this.openStreams.has(job.id)) continue;
          if (isNotFound(failure)) {
            this.receive({ ...known, status: 'failed', error: FORGOTTEN_JOB });
            continue;
          }
          if (isAnswered(failure)) continue;
          return;
        }
        // A stream may have taken the job over, or it may have ended, while it was asked.
        if (this.followed.has(job.id)) this.receive(record);
      }
    } finally {
      this.refreshing = false;
      this.scheduleRefresh(this.nextRoundSoon);
    }
  }
}
