// The job list's update rules: one record at a time (streams, refreshes, Start) and the list answer.
import { isFinalStatus, type TranscriptionJobOut } from './types';

// An ISO 8601 date and time: the date, the time to the minute at least, any number of fraction digits,
// and Z, an offset, or nothing for local time.
const ISO_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2}):?(\d{2}))?$/;

// Milliseconds since the epoch, with the backend's microseconds as the fraction: two changes of one
// job, or two jobs made, within a millisecond still have to be told apart. Read from the text itself,
// because engines differ on the digits past the third: some cut them, others keep them.
export function timeKey(iso: string): number {
  const parts = ISO_TIME.exec(iso);
  if (!parts) {
    const time = Date.parse(iso);
    return Number.isNaN(time) ? 0 : time;
  }
  const [, year, month, day, hour, minute, second = '0', fraction = '', utc, sign, offsetHours, offsetMinutes] = parts;
  const fields = [Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute), Number(second)] as const;
  let whole: number;
  if (sign) {
    const offsetMs = (Number(offsetHours) * 60 + Number(offsetMinutes)) * 60_000;
    whole = Date.UTC(...fields) - (sign === '-' ? -offsetMs : offsetMs);
  } else {
    whole = utc ? Date.UTC(...fields) : new Date(...fields).getTime();
  }
  const digits = fraction.padEnd(3, '0');
  return whole + Number(digits.slice(0, 3)) + Number(`0.${digits.slice(3)}`);
}

// A record's creation time as its time key. The list's order is checked at every live change, and a
// record never changes, so each record's key is read from its text once: a long list would otherwise
// parse every job's time again for each event.
const createdKeys = new WeakMap<TranscriptionJobOut, number>();

export function createdKey(job: TranscriptionJobOut): number {
  let key = createdKeys.get(job);
  if (key === undefined) {
    key = timeKey(job.created_at);
    createdKeys.set(job, key);
  }
  return key;
}

const STAGE: Record<TranscriptionJobOut['status'], number> = {
  queued: 0,
  processing: 1,
  transcribing: 2,
  completed: 3,
  failed: 3,
};

// How far a job has come; it only ever grows.
function isFurther(incoming: TranscriptionJobOut, current: TranscriptionJobOut): boolean {
  const stage = STAGE[incoming.status] - STAGE[current.status];
  return stage !== 0 ? stage > 0 : incoming.chunks_completed > current.chunks_completed;
}

// Records of one job can reach the page by more than one road (a stream, a refresh, Start's answer,
// the list) and out of order. The later change wins, and a job that is final never looks unfinished
// again. Two records with the same time are the same change as a rule, so the one already held stays
// (nothing is drawn again) unless the other has come further.
export function newerRecord(current: TranscriptionJobOut, incoming: TranscriptionJobOut): TranscriptionJobOut {
  if (isFinalStatus(current.status) && !isFinalStatus(incoming.status)) return current;
  const later = timeKey(incoming.updated_at) - timeKey(current.updated_at);
  if (later !== 0) return later > 0 ? incoming : current;
  return isFurther(incoming, current) ? incoming : current;
}

function isNewestFirst(list: readonly TranscriptionJobOut[]): boolean {
  for (let index = 1; index < list.length; index += 1) {
    if (createdKey(list[index - 1]) < createdKey(list[index])) return false;
  }
  return true;
}

// Array.prototype.sort is stable, so entries with equal times keep their order, and a list already in
// order stays as it is. That is the rule for a live change to a job, so the sort is skipped then: it
// would read every job's time many times over for each event of a long list.
function newestFirst(list: TranscriptionJobOut[]): TranscriptionJobOut[] {
  if (isNewestFirst(list)) return list;
  return list.sort((a, b) => createdKey(b) - createdKey(a));
}

// Replaces the job with the same id in place (unless the list already holds a newer record of it), or
// puts a new one first, then orders the list newest first, so a new job stays ahead of older ones
// with the same time.
// An update that changes nothing gives back the same list, so nothing is drawn again.
export function upsertJob(
  list: readonly TranscriptionJobOut[],
  job: TranscriptionJobOut,
): readonly TranscriptionJobOut[] {
  const index = list.findIndex((entry) => entry.id === job.id);
  if (index < 0) return newestFirst([job, ...list]);
  const kept = newerRecord(list[index], job);
  if (kept === list[index]) return list;
  return newestFirst(list.map((entry, i) => (i === index ? kept : entry)));
}

// The list answer joins what the screen already holds: jobs that Start made while the list was on its
// way stay, and of two records of one job the newer stays. The answer's own order (newest first, as
// the backend sends it) is kept for the jobs it names.
export function mergeJobLists(
  current: readonly TranscriptionJobOut[],
  answer: readonly TranscriptionJobOut[],
): TranscriptionJobOut[] {
  const held = new Map(current.map((job) => [job.id, job]));
  const merged = answer.map((job) => {
    const known = held.get(job.id);
    held.delete(job.id);
    return known ? newerRecord(known, job) : job;
  });
  if (held.size === 0) return merged;
  return newestFirst([...held.values(), ...merged]);
}
