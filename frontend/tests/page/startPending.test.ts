import { describe, expect, it } from 'vitest';
import { UNSENDABLE_KEY } from '../../src/api';
import { HttpError } from '../../src/httpClient';
import { startPending, withoutAccepted, type StartResult, type Submitters } from '../../src/startPending';
import type { JobOptions, PendingFile, TranscriptionJobOut } from '../../src/types';
import { makeJob } from './fixtures';

function refusal(status: number, detail: string): HttpError {
  return new HttpError(`Request failed with status code ${status}`, { status, data: { detail } });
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

async function submitted(outcome: ReturnType<typeof startPending>): Promise<StartResult> {
  if (!('submission' in outcome)) throw new Error(`refused: ${outcome.refused}`);
  return outcome.submission;
}

describe('startPending', () => {
  it.each([
    [[] as PendingFile[], true, true, ' sk-key ', 'Add files'],
    [[pathEntry('a')], false, false, ' sk-key ', 'Select MP3, TXT or both'],
    // A wrong keyboard layout, a control character, a letter outside ASCII, a tab inside.
    [[pathEntry('a')], true, true, 'sk-key\u0439\u0446\u0443\u043a-123', UNSENDABLE_KEY],
    [[pathEntry('a')], true, true, ' sk-key\u0007-123 ', UNSENDABLE_KEY],
    [[fileEntry('a')], true, false, 'sk-k\u00e9y', UNSENDABLE_KEY],
    [[fileEntry('a')], true, true, 'sk-key\t123', UNSENDABLE_KEY],
  ])('refuses to start and sends nothing: %#', (pending, wantMp3, wantTxt, apiKey, message) => {
    const seen: JobOptions[] = [];
    const outcome = startPending({ pending, wantMp3, wantTxt, apiKey }, delayedSubmitters({}, seen));
    expect(outcome).toEqual({ refused: message });
    expect(seen).toHaveLength(0);
  });

  it('sends a key with blanks around it or inside, which a header carries unchanged', async () => {
    const seen: JobOptions[] = [];
    for (const apiKey of ['\u00a0 sk-key \n', 'sk key', '']) {
      await submitted(startPending({ ...defaults, apiKey, pending: [pathEntry('a')] }, delayedSubmitters({}, seen)));
    }
    expect(seen.map((options) => options.openai_api_key)).toEqual(['\u00a0 sk-key \n', 'sk key', '']);
  });

  it('sends everything at once and gives the answers in pending order', async () => {
    const seen: JobOptions[] = [];
    const pending = [pathEntry('d30-first'), fileEntry('d0-second'), pathEntry('d10-third')];
    const outcome = startPending({ ...defaults, pending }, delayedSubmitters({}, seen));
    expect(seen).toHaveLength(3);
    const result = await submitted(outcome);
    expect(result.jobs.map((job) => job.id)).toEqual(['d30-first', 'd0-second', 'd10-third']);
    expect([...result.acceptedIds]).toEqual(['d30-first-id', 'd0-second-id', 'd10-third-id']);
    expect(result.errorMessage).toBeNull();
    expect(seen[0]).toEqual({ generate_mp3: true, generate_txt: true, openai_api_key: ' sk-key ' });
  });

  it('keeps the refused entries and joins their texts in pending order', async () => {
    const pending = [pathEntry('d20-a.opus'), fileEntry('d0-ok.wav'), fileEntry('d5-b.flac')];
    const refused = { 'd20-a.opus': 'file cannot be processed: d20-a.opus', 'd5-b.flac': 'file cannot be transcribed: d5-b.flac' };
    const result = await submitted(startPending({ ...defaults, pending }, delayedSubmitters(refused)));
    expect([...result.acceptedIds]).toEqual(['d0-ok.wav-id']);
    expect(result.jobs.map((job) => job.id)).toEqual(['d0-ok.wav']);
    expect(result.errorMessage).toBe('file cannot be processed: d20-a.opus; file cannot be transcribed: d5-b.flac');
  });

  it('refuses an entry without file data with its own error', async () => {
    const broken = { id: 'x', name: 'lost.wav', size: 0 } as unknown as PendingFile;
    const result = await submitted(startPending({ ...defaults, pending: [broken] }, delayedSubmitters()));
    expect(result.errorMessage).toBe('File data is missing: lost.wav');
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
