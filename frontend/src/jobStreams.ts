// The stream slots: at most `limit` server-sent-event streams open at once, one per job.
//
// Browsers allow six HTTP/1.1 connections per host, shared by every tab of the page, and an open
// stream holds one for as long as its job runs; two streams leave room for Start's uploads, the list,
// the refreshes and a second tab with its own two. A stream, once open, is never closed for another
// job, and a job whose stream failed never gets one again: the browser would reconnect a failed
// stream over and over.
import { readJobEvent } from './answers';
import { jobEventsUrl } from './api';
import { isRunning, oldestFirst } from './followOrder';
import type { TranscriptionJobOut } from './types';

export const JOB_EVENTS = ['job.snapshot', 'job.status', 'job.chunk_done', 'job.completed', 'job.failed'] as const;

export interface JobStreamsOptions {
  limit: number;
  // Every record a stream brings.
  onRecord: (record: TranscriptionJobOut) => void;
  // The job's stream failed and is closed; the job must be followed another way from now on.
  onFailed: (id: string) => void;
}

export class JobStreams {
  // At most one per job id.
  readonly open = new Map<string, EventSource>();
  private readonly failed = new Set<string>();
  private readonly options: JobStreamsOptions;

  constructor(options: JobStreamsOptions) {
    this.options = options;
  }

  // Gives the free slots to the jobs that gain most from a stream: running ones first, the oldest
  // first. A stream's first message is a snapshot, so a job followed another way until then loses
  // nothing.
  fill(jobs: Iterable<TranscriptionJobOut>): void {
    if (this.open.size >= this.options.limit) return;
    const candidates = [...jobs]
      .filter((job) => !this.open.has(job.id) && !this.failed.has(job.id))
      .sort((a, b) => Number(isRunning(b)) - Number(isRunning(a)) || oldestFirst(a, b));
    for (const job of candidates.slice(0, this.options.limit - this.open.size)) this.openStream(job.id);
  }

  close(id: string): void {
    const source = this.open.get(id);
    if (source) {
      source.close();
      this.open.delete(id);
    }
  }

  // The job is no longer followed: its stream closes, and what is known of it goes.
  forget(id: string): void {
    this.failed.delete(id);
    this.close(id);
  }

  closeAll(): void {
    for (const source of this.open.values()) source.close();
    this.open.clear();
    this.failed.clear();
  }

  private failedFor(id: string): void {
    this.close(id);
    this.failed.add(id);
    this.options.onFailed(id);
  }

  private openStream(id: string): void {
    const source = new EventSource(jobEventsUrl(id), { withCredentials: false });
    this.open.set(id, source);
    const current = () => this.open.get(id) === source;
    const receive = (message: MessageEvent<string>) => {
      if (!current()) return;
      let record: TranscriptionJobOut;
      try {
        record = readJobEvent(message.data, id);
      } catch {
        this.failedFor(id);
        return;
      }
      this.options.onRecord(record);
    };
    for (const name of JOB_EVENTS) source.addEventListener(name, receive as EventListener);
    // A failed connection, an error answer or an end before a final status: the browser would
    // reconnect on its own, which the page never wants.
    source.onerror = () => {
      source.close();
      if (current()) this.failedFor(id);
    };
  }
}
