// One server-sent-event stream per unfinished job, with a cap on how many are open at once.
//
// Browsers allow six HTTP/1.1 connections per host, and an open stream holds one for as long as its
// job runs. Without a cap a batch of six or more jobs leaves no connection for anything else: Start,
// the list and even a second tab stall until a long job ends. So at most `limit` streams are open,
// always those of the oldest unfinished jobs (the backend runs jobs in creation order, so those are
// the ones being processed); the others wait and the next one opens as soon as a stream closes. A
// stream's first event is a snapshot, so a row that waited catches up at once.
//
// Two streams match the backend's default of two jobs at a time and leave four connections free:
// enough for Start's uploads and the list, and for a second tab with its own two streams.
import { jobEventsUrl } from './api';
import { isFinalStatus, type JobEvent, type TranscriptionJobOut } from './types';

export const STREAM_LIMIT = 2;

export const JOB_EVENTS = ['job.snapshot', 'job.status', 'job.chunk_done', 'job.completed', 'job.failed'] as const;

type OnJob = (job: TranscriptionJobOut) => void;

interface Subscription {
  job: TranscriptionJobOut;
  onJob: OnJob;
}

interface OpenStream extends Subscription {
  source: EventSource;
}

export interface JobStreams {
  open: Map<string, OpenStream>;
  // Oldest first.
  waiting: Subscription[];
  limit: number;
}

export function createJobStreams(limit = STREAM_LIMIT): JobStreams {
  return { open: new Map(), waiting: [], limit };
}

function createdAt(job: TranscriptionJobOut): number {
  const time = Date.parse(job.created_at);
  return Number.isNaN(time) ? 0 : time;
}

function enqueue(streams: JobStreams, subscription: Subscription): void {
  const time = createdAt(subscription.job);
  const position = streams.waiting.findIndex((entry) => createdAt(entry.job) > time);
  if (position < 0) streams.waiting.push(subscription);
  else streams.waiting.splice(position, 0, subscription);
}

function openStream(streams: JobStreams, { job, onJob }: Subscription): void {
  const source = new EventSource(jobEventsUrl(job.id), { withCredentials: false });
  const stream: OpenStream = { job, onJob, source };
  streams.open.set(job.id, stream);

  const close = () => {
    source.close();
    if (streams.open.get(job.id) !== stream) return;
    streams.open.delete(job.id);
    openWaiting(streams);
  };

  const receive = (message: MessageEvent<string>) => {
    if (streams.open.get(job.id) !== stream) return;
    let record: TranscriptionJobOut;
    try {
      record = (JSON.parse(message.data) as JobEvent).job;
    } catch {
      close();
      return;
    }
    onJob(record);
    if (isFinalStatus(record.status)) close();
  };

  for (const name of JOB_EVENTS) source.addEventListener(name, receive as EventListener);
  // A failed connection, an error answer or an end before a final status: the browser would
  // reconnect on its own, which the page never wants.
  source.onerror = close;
}

function openWaiting(streams: JobStreams): void {
  while (streams.open.size < streams.limit) {
    const next = streams.waiting.shift();
    if (!next) return;
    openStream(streams, next);
  }
}

function newestOpen(streams: JobStreams): OpenStream | undefined {
  let newest: OpenStream | undefined;
  for (const stream of streams.open.values()) {
    if (!newest || createdAt(stream.job) > createdAt(newest.job)) newest = stream;
  }
  return newest;
}

export function subscribeJob(job: TranscriptionJobOut, streams: JobStreams, onJob: OnJob): void {
  if (isFinalStatus(job.status) || streams.open.has(job.id)) return;
  if (streams.waiting.some((entry) => entry.job.id === job.id)) return;
  const subscription = { job, onJob };
  if (streams.open.size < streams.limit) {
    openStream(streams, subscription);
    return;
  }
  // Jobs can be subscribed in any order (the list arrives newest first); an older job takes the
  // place of the newest open one, which waits again and catches up from its snapshot later.
  const newest = newestOpen(streams);
  if (newest && createdAt(newest.job) > createdAt(job)) {
    newest.source.close();
    streams.open.delete(newest.job.id);
    enqueue(streams, { job: newest.job, onJob: newest.onJob });
    openStream(streams, subscription);
    return;
  }
  enqueue(streams, subscription);
}

export function closeAllStreams(streams: JobStreams): void {
  streams.waiting.length = 0;
  for (const { source } of streams.open.values()) source.close();
  streams.open.clear();
}
