// The job list's one update rule.
import type { TranscriptionJobOut } from './types';

// Replaces the job with the same id in place, or puts a new one first, then orders the list newest
// first. Array.prototype.sort is stable, so a new job stays ahead of older ones with the same time.
export function upsertJob(list: readonly TranscriptionJobOut[], job: TranscriptionJobOut): TranscriptionJobOut[] {
  const index = list.findIndex((entry) => entry.id === job.id);
  const next = index >= 0 ? list.map((entry, i) => (i === index ? job : entry)) : [job, ...list];
  return next.sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));
}
