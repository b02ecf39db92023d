// The refresh rounds: the jobs without a stream are asked for through the one-job route, in rounds
// `refreshMs` apart and one request at a time, so the refreshes never take more than one connection.
import { HttpError } from './httpClient';
import type { TranscriptionJobOut } from './types';

// What the rounds ask of the jobs they refresh.
export interface RefreshedJobs {
  // The jobs to ask for, in order; chosen afresh after every answer.
  due(): TranscriptionJobOut[];
  // The latest record of a job still followed.
  known(id: string): TranscriptionJobOut | undefined;
  streamed(id: string): boolean;
  receive(record: TranscriptionJobOut): void;
  // The backend answered "not found" for a job it was running: it was restarted and forgot the job.
  forgotten(job: TranscriptionJobOut): void;
}

export interface RefreshRoundsOptions {
  refreshMs: number;
  fetchJob: (id: string) => Promise<TranscriptionJobOut>;
  fetchJobs: () => Promise<TranscriptionJobOut[]>;
}

function isNotFound(failure: unknown): boolean {
  return failure instanceof HttpError && failure.response?.status === 404;
}

// The backend answered: the next job of the round can still be asked. Without an answer it is
// unreachable, and every other job would fail the same way.
function isAnswered(failure: unknown): boolean {
  return failure instanceof HttpError && failure.response !== undefined;
}

export class RefreshRounds {
  private readonly jobs: RefreshedJobs;
  private readonly options: RefreshRoundsOptions;
  // The next round begins with the list: a batch was added whose records may be out of date.
  private listFirst = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private nextRoundSoon = false;
  private lastRound = 0;
  private stopped = false;

  constructor(jobs: RefreshedJobs, options: RefreshRoundsOptions) {
    this.jobs = jobs;
    this.options = options;
  }

  // Start's answers come only once every upload of its batch has settled, so by then the backend may
  // be running any number of its jobs. Asked one by one in line, each started job would be found one
  // round trip after the one before it; one list answer tells where every job stands.
  beginWithList(): void {
    this.listFirst = true;
  }

  // A round at once instead of at its time. A round under way may have asked for the job in question
  // already, so the next one then follows it without the wait.
  soon(): void {
    if (this.running) {
      this.nextRoundSoon = true;
      return;
    }
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.schedule(true);
  }

  // Rounds start `refreshMs` apart, or as soon as the last one ends when it took longer.
  schedule(soon = false): void {
    if (this.stopped || this.running || this.timer) return;
    if (this.jobs.due().length === 0) return;
    const wait = soon ? 0 : Math.max(0, this.lastRound + this.options.refreshMs - Date.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.round();
    }, wait);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // The next job to ask is chosen afresh after every answer: when one job turns out to be final, the
  // next one in line may already run in its place, and it is asked in the same round.
  private async round(): Promise<void> {
    this.running = true;
    this.nextRoundSoon = false;
    this.lastRound = Date.now();
    const asked = new Set<string>();
    try {
      if (this.listFirst) {
        this.listFirst = false;
        const listed = await this.listed();
        if (!this.takeListed(listed, asked)) return;
      }
      for (;;) {
        if (this.stopped) return;
        const job = this.jobs.due().find((candidate) => !asked.has(candidate.id));
        if (!job) return;
        asked.add(job.id);
        let record: TranscriptionJobOut;
        try {
          record = await this.options.fetchJob(job.id);
        } catch (failure) {
          if (this.goesOnAfter(job.id, failure)) continue;
          return;
        }
        // A stream may have taken the job over, or it may have ended, while it was asked.
        if (this.jobs.known(job.id)) this.jobs.receive(record);
      }
    } finally {
      this.running = false;
      this.schedule(this.nextRoundSoon);
    }
  }

  // The backend's list, or nothing when it cannot be had: the round then asks for its jobs one by one
  // as any other round does, and finds out there whether the backend can be reached.
  private async listed(): Promise<TranscriptionJobOut[]> {
    try {
      return await this.options.fetchJobs();
    } catch {
      return [];
    }
  }

  // Hands on the listed records of the jobs still followed, which this round then asks for no more;
  // false once the rounds were stopped.
  private takeListed(listed: readonly TranscriptionJobOut[], asked: Set<string>): boolean {
    for (const record of listed) {
      if (this.stopped) return false;
      if (!this.jobs.known(record.id)) continue;
      asked.add(record.id);
      this.jobs.receive(record);
    }
    return true;
  }

  // Whether the round goes on after a failed refresh. An unreachable backend ends it, and the job is
  // asked again next round; a "not found" fails the job, which would otherwise never end.
  private goesOnAfter(id: string, failure: unknown): boolean {
    const known = this.jobs.known(id);
    if (this.stopped || !known || this.jobs.streamed(id)) return true;
    if (isNotFound(failure)) {
      this.jobs.forgotten(known);
      return true;
    }
    return isAnswered(failure);
  }
}
