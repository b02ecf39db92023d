// Keeps every unfinished job's row live: a server-sent-event stream for a few jobs (`JobStreams`), and
// refresh rounds through the one-job route for the others that the backend may be running
// (`RefreshRounds`). Each round asks for every job last seen running and for the oldest job last seen
// queued: the backend starts its jobs in the order they were made, so while that one waits every newer
// one waits too. A job that starts or finishes a chunk thus shows within about a second whichever way
// it is followed, and jobs that wait cost nothing. Every record, from either road, goes to `onJob`; the
// list's update rule keeps the newer of two records.
import { getJob, listJobs } from './api';
import { isRunning, oldestFirst } from './followOrder';
import { newerRecord } from './jobList';
import { JobStreams } from './jobStreams';
import { RefreshRounds } from './refreshRounds';
import { isFinalStatus, type TranscriptionJobOut } from './types';

export const STREAM_LIMIT = 2;
export const REFRESH_MS = 1000;

export const FORGOTTEN_JOB = 'The backend was restarted and no longer knows this job';

export interface LiveJobsOptions {
  onJob: (job: TranscriptionJobOut) => void;
  streamLimit?: number;
  refreshMs?: number;
  fetchJob?: (id: string) => Promise<TranscriptionJobOut>;
  fetchJobs?: () => Promise<TranscriptionJobOut[]>;
}

export class LiveJobs {
  private readonly streams: JobStreams;
  private readonly rounds: RefreshRounds;
  // The registry of open streams, at most one per job id.
  readonly openStreams: ReadonlyMap<string, EventSource>;
  // Every unfinished job followed, with the latest record seen of it.
  private readonly followed = new Map<string, TranscriptionJobOut>();
  // Jobs no longer followed, having been seen final. A record of one that arrives later by another
  // road (the list answer, say) is older and starts nothing again.
  private readonly ended = new Set<string>();
  private readonly onJob: (job: TranscriptionJobOut) => void;
  private closed = false;

  constructor(options: LiveJobsOptions) {
    this.onJob = options.onJob;
    this.streams = new JobStreams({
      limit: options.streamLimit ?? STREAM_LIMIT,
      onRecord: (record) => this.receive(record),
      // The job goes on by refresh, asked at once: it may have moved on, or ended, while its stream
      // was failing.
      onFailed: () => {
        this.fillStreams();
        this.rounds.soon();
      },
    });
    this.openStreams = this.streams.open;
    this.rounds = new RefreshRounds(
      {
        due: () => this.refreshed(),
        known: (id) => this.followed.get(id),
        streamed: (id) => this.streams.open.has(id),
        receive: (record) => this.receive(record),
        forgotten: (job) => this.receive({ ...job, status: 'failed', error: FORGOTTEN_JOB }),
      },
      {
        refreshMs: options.refreshMs ?? REFRESH_MS,
        fetchJob: options.fetchJob ?? getJob,
        fetchJobs: options.fetchJobs ?? listJobs,
      },
    );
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
    if (added > 1 && this.refreshed().length > 0) this.rounds.beginWithList();
  }

  // The jobs followed by refresh rather than by a stream, in the order they are asked for.
  refreshed(): TranscriptionJobOut[] {
    const unstreamed = [...this.followed.values()].filter((job) => !this.streams.open.has(job.id)).sort(oldestFirst);
    const nextInLine = unstreamed.find((job) => !isRunning(job));
    return unstreamed.filter((job) => isRunning(job) || job === nextInLine);
  }

  close(): void {
    this.closed = true;
    this.streams.closeAll();
    this.followed.clear();
    this.ended.clear();
    this.rounds.stop();
  }

  // Gives the number of jobs it began to follow. Jobs just added are asked for at once: Start's
  // answers come only once every upload has settled, and the first of them may be running by then.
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
    if (added > 0) this.rounds.soon();
    else this.rounds.schedule();
    return added;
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
    this.streams.forget(id);
    this.fillStreams();
    this.rounds.soon();
  }

  private fillStreams(): void {
    this.streams.fill(this.followed.values());
  }
}
