// The list answer is the longest wait of the page's start, so it is asked for as soon as the backend's
// address is known, while the page's script is still setting up its first render; the screen takes
// that answer when it mounts instead of asking only after its first paint.
import { listJobs } from './api';
import type { TranscriptionJobOut } from './types';

let early: Promise<TranscriptionJobOut[]> | undefined;

/** Sends the list request now; the first `takeJobList` gets its answer. */
export function requestJobList(): void {
  early = listJobs();
  // Its failure is the screen's to show, once it takes the answer.
  early.catch(() => undefined);
}

/** The early answer, once, or a fresh request. */
export function takeJobList(): Promise<TranscriptionJobOut[]> {
  const answer = early ?? listJobs();
  early = undefined;
  return answer;
}
