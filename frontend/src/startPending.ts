// Start: every pending file goes out at once as its own job; the answers are applied in the order of
// the pending list once the last one has settled. The screen applies what this hands back.
import { createPathJobs, isSendableKey, UNSENDABLE_KEY, uploadSource } from './api';
import { errorText } from './errors';
import type { JobOptions, PendingFile, TranscriptionJobOut } from './types';

export interface StartState {
  pending: readonly PendingFile[];
  wantMp3: boolean;
  wantTxt: boolean;
  apiKey: string;
}

export interface Submitters {
  createPathJobs: typeof createPathJobs;
  uploadSource: typeof uploadSource;
}

// What a settled submission changed.
export interface StartResult {
  // The created jobs, in pending order.
  jobs: TranscriptionJobOut[];
  // The pending entries that became jobs; the refused ones stay pending.
  acceptedIds: ReadonlySet<string>;
  // The refusals' texts joined for the banner, or null when every entry was accepted.
  errorMessage: string | null;
}

// Either Start was refused before anything was sent (the banner's text), or the submission runs.
export type StartOutcome = { refused: string } | { submission: Promise<StartResult> };

const backendSubmitters: Submitters = { createPathJobs, uploadSource };

async function submit(entry: PendingFile, options: JobOptions, submitters: Submitters): Promise<TranscriptionJobOut> {
  if (entry.path !== undefined) {
    const jobs = await submitters.createPathJobs([entry.path], options);
    const job = jobs[0];
    if (!job) throw new Error(`No job was created for ${entry.name}`);
    return job;
  }
  if (entry.file !== undefined) return submitters.uploadSource(entry.file, options);
  throw new Error(`File data is missing: ${(entry as PendingFile).name}`);
}

async function submitAll(entries: PendingFile[], options: JobOptions, submitters: Submitters): Promise<StartResult> {
  const results = await Promise.allSettled(entries.map((entry) => submit(entry, options, submitters)));
  const jobs: TranscriptionJobOut[] = [];
  const acceptedIds = new Set<string>();
  const refusals: string[] = [];
  results.forEach((result, index) => {
    if (result.status === 'fulfilled') {
      jobs.push(result.value);
      acceptedIds.add(entries[index].id);
    } else {
      refusals.push(errorText(result.reason));
    }
  });
  return { jobs, acceptedIds, errorMessage: refusals.length > 0 ? refusals.join('; ') : null };
}

// Takes the pending list as it is at the click. The checks answer at once; a submission that passes
// them has already started, every request together, when this returns.
export function startPending(state: StartState, submitters: Submitters = backendSubmitters): StartOutcome {
  const entries = [...state.pending];
  if (entries.length === 0) return { refused: 'Add files' };
  if (!state.wantMp3 && !state.wantTxt) return { refused: 'Select MP3, TXT or both' };
  if (!isSendableKey(state.apiKey)) return { refused: UNSENDABLE_KEY };
  const options: JobOptions = {
    generate_mp3: state.wantMp3,
    generate_txt: state.wantTxt,
    openai_api_key: state.apiKey,
  };
  return { submission: submitAll(entries, options, submitters) };
}

// Entries added while a submission ran stay, entries removed meanwhile stay removed, and only the
// accepted ones leave; refused entries keep their place.
export function withoutAccepted(current: readonly PendingFile[], acceptedIds: ReadonlySet<string>): PendingFile[] {
  return current.filter((entry) => !acceptedIds.has(entry.id));
}
