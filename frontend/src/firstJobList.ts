// The list answer is the longest wait of the page's start, so it is asked for as soon as the backend's
// address is known, before the screen first draws; the screen takes that answer when it mounts instead
// of asking only after its first paint.
import { listJobs } from './api';
import type { TranscriptionJobOut } from './types';

let early: Promise<TranscriptionJobOut[]> | undefined;
let arrived: TranscriptionJobOut[] | undefined;

/** Sends the list request now; the first `takeJobList` or `takeArrivedJobList` gets its answer. */
export function requestJobList(): void {
  const request = listJobs();
  early = request;
  arrived = undefined;
  request.then(
    (jobs) => {
      if (early === request) arrived = jobs;
    },
    // Its failure is the screen's to show, once it takes the answer.
    () => undefined,
  );
}

/** The early answer if it is already in, once, so the screen's first render can hold the list. */
export function takeArrivedJobList(): TranscriptionJobOut[] | undefined {
  const jobs = arrived;
  if (jobs) {
    early = undefined;
    arrived = undefined;
  }
  return jobs;
}

/** The early answer, once, or a fresh request. */
export function takeJobList(): Promise<TranscriptionJobOut[]> {
  const answer = early ?? listJobs();
  early = undefined;
  arrived = undefined;
  return answer;
}
