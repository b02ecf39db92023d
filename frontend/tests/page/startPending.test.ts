import { AxiosError, AxiosHeaders } from 'axios';
import { describe, expect, it } from 'vitest';
import { startPending, withoutAccepted, type StartEffects, type Submitters } from '../../src/startPending';
import type { JobOptions, PendingFile, TranscriptionJobOut } from '../../src/types';
import { makeJob } from './fixtures';

function refusal(status: number, detail: string): AxiosError {
  const config = { headers: new AxiosHeaders() };
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', config, {}, {
    status,
    statusText: '',
    headers: {},
    config,
    data: { detail },
  });
}

function recorder() {
  const log: string[] = [];
  let accepted: ReadonlySet<string> = new Set();
  const effects: StartEffects = {
    setBusy: (busy) => log.push(`busy ${busy}`),
    setErrorMessage: (message) => log.push(`error ${message}`),
    acceptJob: (job) => log.push(`job ${job.id}`),
    removeAccepted: (ids) => {
      accepted = ids;
      log.push('settled');
    },
  };
  return { log, effects, accepted: () => accepted };
}

const pathEntry = (name: string): PendingFile => ({ id: `${name}-id`, name, size: 1, path: `/media/${name}` });
const fileEntry = (name: string): PendingFile => ({ id: `${name}-id`, name, size: 1, file: new File(['x'], name) });

// Answers each entry after the delay its name asks for, so answers arrive out of pending order.
function delayedSubmitters(refused: Record<string, string> = {}, seen: JobOptions[] = []): Submitters {
  const answer = (name: string): Promise<TranscriptionJobOut> =>
    new Promise((resolve, reject) => {
      const delay = Number(/d(\d+)/.exec(name)?.[1] ?? 0);
      setTimeout(() => (refused[name] ? reject(refusal(400, refused[name])) : resolve(makeJob({ id: name }))), delay);
    });
  return {
    createPathJobs: async (paths, options) => {
      seen.push(options);
      return [await answer(paths[0].replace('/media/', ''))];
    },
    uploadSource: (file, options) => {
      seen.push(options);
      return answer(file.name);
    },
  };
}

const defaults = { wantMp3: true, wantTxt: true, apiKey: ' sk-key ' };

describe('startPending', () => {
  it.each([
    [[] as PendingFile[], true, true, 'Add files'],
    [[pathEntry('a')], false, false, 'Select MP3, TXT or both'],
  ])('refuses to start: %#', async (pending, wantMp3, wantTxt, message) => {
    const { log, effects } = recorder();
    const seen: JobOptions[] = [];
    await startPending({ ...defaults, pending, wantMp3, wantTxt }, effects, delayedSubmitters({}, seen));
    expect(log).toEqual([`error ${message}`]);
    expect(seen).toHaveLength(0);
  });

  it('sends everything at once and applies the answers in pending order', async () => {
    const { log, effects, accepted } = recorder();
    const seen: JobOptions[] = [];
    const pending = [pathEntry('d30-first'), fileEntry('d0-second'), pathEntry('d10-third')];
    const started = startPending({ ...defaults, pending }, effects, delayedSubmitters({}, seen));
    expect(seen).toHaveLength(3);
    await started;
    expect(log).toEqual([
      'busy true',
      'error null',
      'job d30-first',
      'job d0-second',
      'job d10-third',
      'settled',
      'busy false',
    ]);
    expect([...accepted()]).toEqual(['d30-first-id', 'd0-second-id', 'd10-third-id']);
    expect(seen[0]).toEqual({ generate_mp3: true, generate_txt: true, openai_api_key: ' sk-key ' });
  });

  it('keeps the refused entries and joins their texts in pending order', async () => {
    const { log, effects, accepted } = recorder();
    const pending = [pathEntry('d20-a.opus'), fileEntry('d0-ok.wav'), fileEntry('d5-b.flac')];
    const refused = { 'd20-a.opus': 'file cannot be processed: d20-a.opus', 'd5-b.flac': 'file cannot be transcribed: d5-b.flac' };
    await startPending({ ...defaults, pending }, effects, delayedSubmitters(refused));
    expect([...accepted()]).toEqual(['d0-ok.wav-id']);
    expect(log).toContain('error file cannot be processed: d20-a.opus; file cannot be transcribed: d5-b.flac');
    expect(log.at(-1)).toBe('busy false');
  });

  it('refuses an entry without file data with its own error', async () => {
    const { log, effects } = recorder();
    const broken = { id: 'x', name: 'lost.wav', size: 0 } as unknown as PendingFile;
    await startPending({ ...defaults, pending: [broken] }, effects, delayedSubmitters());
    expect(log).toContain('error File data is missing: lost.wav');
  });
});

describe('withoutAccepted', () => {
  it('keeps entries added meanwhile, keeps removed ones removed and drops only the accepted', () => {
    const [a, b, added] = ['a', 'b', 'added'].map(pathEntry);
    // a was accepted, b refused, and a third refused entry was removed by the user while the
    // submission ran, so it is no longer in the current list.
    const current = [a, b, added];
    expect(withoutAccepted(current, new Set([a.id]))).toEqual([b, added]);
  });
});
