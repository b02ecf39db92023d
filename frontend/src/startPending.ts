// Start: every pending file goes out at once as its own job; the answers are applied in the order of
// the pending list once the last one has settled.
import { createPathJobs, uploadSource } from './api';
import { errorText } from './errors';
import type { JobOptions, PendingFile, TranscriptionJobOut } from './types';

export interface StartState {
  pending: readonly PendingFile[];
  wantMp3: boolean;
  wantTxt: boolean;
  apiKey: string;
}

export interface StartEffects {
  setBusy: (busy: boolean) => void;
  setErrorMessage: (message: string | null) => void;
  // Puts the job into the list and follows its stream.
  acceptJob: (job: TranscriptionJobOut) => void;
  // Takes the accepted entries out of the pending list as it is now.
  removeAccepted: (acceptedIds: ReadonlySet<string>) => void;
}

export interface Submitters {
  createPathJobs: typeof createPathJobs;
  uploadSource: typeof uploadSource;
}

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

export async function startPending(
  state: StartState,
  effects: StartEffects,
  submitters: Submitters = backendSubmitters,
): Promise<void> {
  const entries = [...state.pending];
  if (entries.length === 0) {
    effects.setErrorMessage('Add files');
    return;
  }
  if (!state.wantMp3 && !state.wantTxt) {
    effects.setErrorMessage('Select MP3, TXT or both');
    return;
  }
  effects.setBusy(true);
  effects.setErrorMessage(null);
  const options: JobOptions = {
    generate_mp3: state.wantMp3,
    generate_txt: state.wantTxt,
    openai_api_key: state.apiKey,
  };
  try {
    const results = await Promise.allSettled(entries.map((entry) => submit(entry, options, submitters)));
    const accepted = new Set<string>();
    const refusals: string[] = [];
    results.forEach((result, index) => {
      if (result.status === 'fulfilled') {
        effects.acceptJob(result.value);
        accepted.add(entries[index].id);
      } else {
        refusals.push(errorText(result.reason));
      }
    });
    effects.removeAccepted(accepted);
    if (refusals.length > 0) effects.setErrorMessage(refusals.join('; '));
  } finally {
    effects.setBusy(false);
  }
}

// Entries added while a submission ran stay, entries removed meanwhile stay removed, and only the
// accepted ones leave; refused entries keep their place.
export function withoutAccepted(current: readonly PendingFile[], acceptedIds: ReadonlySet<string>): PendingFile[] {
  return current.filter((entry) => !acceptedIds.has(entry.id));
}
