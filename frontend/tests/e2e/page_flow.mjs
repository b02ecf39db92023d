// The page end to end in Chromium: the built page on the development origin, /api passed on to the
// real backend, which transcribes through the fake transcription service of the backend's tests.
//
//   node page_flow.mjs --backend PATH [--artifacts DIR]
//
// Prints one line per check and a closing "N passed, M failed".
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { makeSpeech, PAGE_ORIGIN, PageHarness, waitFor } from './page_harness.mjs';

const { values: cli } = parseArgs({ options: { backend: { type: 'string' }, artifacts: { type: 'string' } } });
if (!cli.backend) throw new Error('--backend is required');
const screenshots = join(cli.artifacts ?? join(process.cwd(), 'artifacts'), 'screenshots');
mkdirSync(screenshots, { recursive: true });

const KEY_STORAGE = 'halvex-nembrel.openaiApiKey';

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Records every state a row passes through (status class and chunk counter), so a test can tell
// that progress arrived live and not only at the end.
function watchRows() {
  window.__rowStates = {};
  const record = () => {
    for (const row of document.querySelectorAll('.job-row')) {
      const name = row.querySelector('h2')?.textContent ?? '';
      const status = [...row.classList].find((c) => c.startsWith('status-')) ?? '';
      const counter = [...row.querySelectorAll('.job-meta > *')].map((e) => e.textContent).find((t) => t.endsWith(' chunks')) ?? '';
      const states = (window.__rowStates[name] ??= []);
      const state = `${status} ${counter}`.trim();
      if (states.at(-1) !== state) states.push(state);
    }
  };
  new MutationObserver(record).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

// Counts the event streams the page holds open at once.
function countStreams() {
  const Native = window.EventSource;
  window.__streams = { open: 0, most: 0 };
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      window.__streams.open += 1;
      window.__streams.most = Math.max(window.__streams.most, window.__streams.open);
    }
    close() {
      if (this.readyState !== Native.CLOSED) window.__streams.open -= 1;
      super.close();
    }
  };
}

const tests = {
  async 'two recordings go queued to completed with live chunks, outputs on disk and the key trimmed'() {
    const harness = new PageHarness();
    try {
      await harness.start({ backend: cli.backend, fakeArgs: ['--default-delay', '1.5'] });
      const short = makeSpeech(join(harness.media, 'talk (1) "quoted" 100% 🎙 שלום.wav'), 6);
      const long = makeSpeech(join(harness.media, 'long talk.wav'), 75);
      const page = await harness.context.newPage();
      await page.addInitScript(watchRows);
      await page.goto(`${PAGE_ORIGIN}/`);
      await page.getByText('Drop files here').waitFor();

      await page.fill('#openai-api-key', '  sk-e2e-key  ');
      await page.setInputFiles('input.hidden-file-input', [short, long]);
      await page.getByRole('button', { name: 'Start' }).click();
      await page.locator('.job-row.status-completed').nth(1).waitFor({ timeout: 150_000 });

      const jobs = await harness.jobs();
      check(jobs.length === 2, `expected two jobs, the backend holds ${jobs.length}`);
      const longJob = jobs.find((job) => job.name === 'long talk.wav');
      check(longJob && longJob.chunks_count > 1, 'the long recording was not cut into chunks');
      const states = await page.evaluate(() => window.__rowStates);
      const longStates = states['long talk.wav'];
      check(longStates[0] === 'status-queued', `the long row began as ${longStates[0]}`);
      check(longStates.includes(`status-transcribing 1/${longJob.chunks_count} chunks`), `no live chunk progress: ${longStates}`);
      check(longStates.at(-1) === `status-completed ${longJob.chunks_count}/${longJob.chunks_count} chunks`, `ended as ${longStates.at(-1)}`);

      for (const job of jobs) {
        const uploads = join(harness.artifacts, 'uploads');
        check(job.audio_path.startsWith(uploads) && job.transcript_path.startsWith(uploads), `outputs of ${job.name} are not beside the upload`);
        check(statSync(job.audio_path).size > 0, `${job.audio_path} is empty`);
        check(readFileSync(job.transcript_path, 'utf8') === job.transcript, `${job.transcript_path} differs from the transcript`);
        const row = page.locator('.job-row', { has: page.getByRole('heading', { name: job.name, exact: true }) });
        check((await row.locator('textarea.transcript-area').inputValue()) === job.transcript, `${job.name} shows another transcript`);
      }

      const longRow = page.locator('.job-row', { has: page.getByRole('heading', { name: 'long talk.wav' }) });
      await longRow.getByRole('button', { name: 'Copy' }).click();
      await longRow.getByRole('button', { name: 'Copied' }).waitFor();
      check((await page.evaluate(() => navigator.clipboard.readText())) === longJob.transcript, 'the clipboard holds another text');

      const authorizations = (await harness.fakeRecords())
        .filter((record) => record.path.endsWith('/audio/transcriptions'))
        .map((record) => record.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1]);
      check(authorizations.length >= 3 && authorizations.every((value) => value === 'Bearer sk-e2e-key'), `keys sent: ${authorizations}`);
      check((await page.evaluate((k) => localStorage.getItem(k), KEY_STORAGE)) === 'sk-e2e-key', 'the key was not remembered trimmed');
      await page.screenshot({ path: join(screenshots, 'page_flow_completed.png'), fullPage: true });

      // Files the backend refuses stay pending, with its own words in the banner.
      const refusedType = join(harness.media, 'notes.xyz');
      const empty = join(harness.media, 'empty.wav');
      writeFileSync(refusedType, 'not a recording');
      writeFileSync(empty, '');
      await page.setInputFiles('input.hidden-file-input', [refusedType, empty]);
      await page.getByRole('button', { name: 'Start' }).click();
      const banner = page.locator('.error-banner');
      await banner.waitFor();
      const bannerText = await banner.innerText();
      check(/notes\.xyz/.test(bannerText) && bannerText.includes('; '), `banner reads ${bannerText}`);
      const pending = await page.locator('.pending-file strong').allInnerTexts();
      check(pending.join() === 'notes.xyz,empty.wav', `pending after the refusal: ${pending}`);
      check((await harness.jobs()).length === 2, 'a refused file made a job');

      await page.reload();
      await page.locator('.job-row.status-completed').nth(1).waitFor();
      check((await page.inputValue('#openai-api-key')) === 'sk-e2e-key', 'the key field is empty after a reload');
      check((await page.locator('.job-row').count()) === 2, 'the list after a reload is not the two jobs');

      // A backend that is down: the banner says so once, and nothing is asked again.
      harness.backendProcess.kill('SIGKILL');
      const asked = [];
      page.on('request', (request) => request.url().includes('/api/') && asked.push(request.url()));
      await page.reload();
      await page.locator('.error-banner').waitFor();
      check((await page.locator('.error-banner').innerText()) === 'Network Error', 'the banner does not read Network Error');
      await page.waitForTimeout(2000);
      check(asked.length === 1, `the page asked ${asked.length} times: ${asked}`);
    } finally {
      await harness.stop();
    }
  },

  async 'a batch of ten recordings finishes live while the page and a second tab stay responsive'() {
    const harness = new PageHarness();
    try {
      await harness.start({ backend: cli.backend, fakeArgs: ['--default-delay', '2'] });
      const files = Array.from({ length: 10 }, (_, n) => makeSpeech(join(harness.media, `batch-${n}.wav`), 4));
      const page = await harness.context.newPage();
      await page.addInitScript(countStreams);
      await page.goto(`${PAGE_ORIGIN}/`);
      await page.fill('#openai-api-key', 'sk-batch');
      await page.setInputFiles('input.hidden-file-input', files);
      await page.getByRole('button', { name: 'Start' }).click();
      await waitFor(async () => (await page.locator('.job-row').count()) === 10, { what: 'ten rows' });

      const answered = await page.evaluate(async () => {
        const started = performance.now();
        const reply = await fetch('/api/transcriptions');
        const jobs = await reply.json();
        return { ms: performance.now() - started, unfinished: jobs.filter((j) => !['completed', 'failed'].includes(j.status)).length };
      });
      check(answered.unfinished > 0, 'the batch finished before the page could be asked');
      console.log(`# list answered in ${answered.ms.toFixed(0)} ms with ${answered.unfinished} jobs unfinished`);

      const second = await harness.context.newPage();
      await second.goto(`${PAGE_ORIGIN}/`);
      await waitFor(async () => (await second.locator('.job-row').count()) === 10, { what: 'the second tab' });
      const stillRunning = (await harness.jobs()).filter((j) => !['completed', 'failed'].includes(j.status)).length;
      check(stillRunning > 0, 'the second tab only loaded after the batch');
      console.log(`# second tab showed the list with ${stillRunning} jobs unfinished`);

      await page.locator('.job-row.status-completed').nth(9).waitFor({ timeout: 180_000 });
      const streams = await page.evaluate(() => window.__streams);
      check(streams.most <= 2 && streams.open === 0, `streams: ${JSON.stringify(streams)}`);
      await page.screenshot({ path: join(screenshots, 'page_flow_batch.png'), fullPage: true });
    } finally {
      await harness.stop();
    }
  },
};

let passed = 0;
let failed = 0;
for (const [name, run] of Object.entries(tests)) {
  try {
    await run();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll('\n', '\n  ')}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
