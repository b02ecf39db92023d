// The order in which the live list gives out streams and asks for jobs.
import { createdKey } from './jobList';
import type { TranscriptionJobOut } from './types';

export function isRunning(job: TranscriptionJobOut): boolean {
  return job.status === 'processing' || job.status === 'transcribing';
}

// The order the backend starts its jobs in. A Start makes many jobs within one millisecond, and its
// answers come in any order, so the microseconds decide which waiting job is next in line.
export function oldestFirst(a: TranscriptionJobOut, b: TranscriptionJobOut): number {
  return createdKey(a) - createdKey(b);
}
