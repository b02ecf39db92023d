// Checking what the backend sends before the page uses it. Anything in front of the backend can answer
// 200 with something else: a static server that gives index.html for every path, a proxy's page. Taken
// as records, such an answer draws rows of nothing, opens streams for ids that do not exist, or throws
// where the screen cannot show it; refused here, it fails like any other request, with a text the
// banner shows.
import type { JobEvent, JobStatus, TranscriptionJobOut } from './types';

export const UNREADABLE_JOBS = 'The backend sent something other than a list of job records';
export const UNREADABLE_JOB = 'The backend sent something other than a job record';
export const OTHER_JOB_ANSWER = 'The backend answered with a job other than the one asked for';

const STATUSES: ReadonlySet<unknown> = new Set<JobStatus>(['queued', 'processing', 'transcribing', 'completed', 'failed']);

const isCount = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
const isTextOrNull = (value: unknown) => value === null || typeof value === 'string';

// The fields the page reads: the row draws them, the list orders by the two times. Read one by one
// rather than from a table: the list answer holds every job the backend knows.
function isJobRecord(value: unknown): value is TranscriptionJobOut {
  if (typeof value !== 'object' || value === null) return false;
  const job = value as Record<string, unknown>;
  return (
    typeof job.id === 'string' &&
    job.id !== '' &&
    typeof job.name === 'string' &&
    typeof job.source_kind === 'string' &&
    isCount(job.size) &&
    STATUSES.has(job.status) &&
    typeof job.created_at === 'string' &&
    typeof job.updated_at === 'string' &&
    isCount(job.chunks_completed) &&
    isCount(job.chunks_count) &&
    typeof job.generate_mp3 === 'boolean' &&
    typeof job.generate_txt === 'boolean' &&
    typeof job.transcript === 'string' &&
    isTextOrNull(job.transcript_path) &&
    isTextOrNull(job.audio_path) &&
    isTextOrNull(job.error)
  );
}

/** The answer as one job record; with `id`, it must be that job's. */
export function readJob(answer: unknown, id?: string): TranscriptionJobOut {
  if (!isJobRecord(answer)) throw new Error(UNREADABLE_JOB);
  if (id !== undefined && answer.id !== id) throw new Error(OTHER_JOB_ANSWER);
  return answer;
}

/** The answer as a list of job records, each job once. */
export function readJobs(answer: unknown): TranscriptionJobOut[] {
  if (!Array.isArray(answer) || !answer.every(isJobRecord)) throw new Error(UNREADABLE_JOBS);
  // The page keeps one entry per job id (a row's key, the live jobs' map): a list that names a job twice
  // is none the backend sends, and its two records would be taken for each other.
  if (new Set(answer.map((job) => job.id)).size !== answer.length) throw new Error(UNREADABLE_JOBS);
  return answer;
}

/** The job record of one event of `id`'s stream, from the event's text. */
export function readJobEvent(data: string, id: string): TranscriptionJobOut {
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    throw new Error(UNREADABLE_JOB);
  }
  return readJob((message as Partial<JobEvent> | null)?.job, id);
}
