// The page end to end in Chromium: the built page on the development origin, /api passed on to the
// real backend, which transcribes through the fake transcription service of the backend's tests.
//
//   node page_flow.mjs --backend PATH --page DIR [--artifacts DIR] [--set flow|live] [--only TEXT]
//
// Prints one line per check and a closing "N passed, M failed".
import { copyFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { makeSpeech, PAGE_ORIGIN, PageHarness, waitFor } from './page_harness.mjs';

const { values: cli } = parseArgs({
  options: {
    backend: { type: 'string' },
    page: { type: 'string' },
    artifacts: { type: 'string' },
    set: { type: 'string' },
    only: { type: 'string' },
  },
});
if (!cli.backend || !cli.page) throw new Error('--backend and --page (the folder of the built page) are required');
// What every run serves: this backend program and this build of the page.
const served = { backend: cli.backend, page: cli.page };
const screenshots = join(cli.artifacts ?? join(process.cwd(), 'artifacts'), 'screenshots');
mkdirSync(screenshots, { recursive: true });

const KEY_STORAGE = 'halvex-nembrel.openaiApiKey';

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Records every state a row passes through (status class and chunk counter) and when it was drawn,
// so a test can tell that progress arrived live and not only at the end.
function watchRows() {
  window.__rowStates = {};
  window.__rowTimes = {};
  const record = () => {
    for (const row of document.querySelectorAll('.job-row')) {
      const name = row.querySelector('h2')?.textContent ?? '';
      const status = [...row.classList].find((c) => c.startsWith('status-')) ?? '';
      const counter = [...row.querySelectorAll('.job-meta > *')].map((e) => e.textContent).find((t) => t.endsWith(' chunks')) ?? '';
      const states = (window.__rowStates[name] ??= []);
      const state = `${status} ${counter}`.trim();
      if (states.at(-1) !== state) {
        states.push(state);
        (window.__rowTimes[name] ??= []).push([state, Date.now()]);
      }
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


const STAGE = { queued: 0, processing: 1, transcribing: 2, completed: 3, failed: 3 };

// How far a job has come, from the backend's record or from a row's drawn state.
function recordRank(job) {
  return STAGE[job.status] * 1000 + job.chunks_completed;
}

function rowRank(state) {
  const [, status, done] = /^status-(\w+)(?: (\d+)\/\d+ chunks)?$/.exec(state) ?? [];
  return STAGE[status] * 1000 + Number(done ?? 0);
}

// Polls the backend's list directly (not through the browser) and notes every change of every job
// with the time the backend stamped it with.
function followBackend(harness) {
  const changes = {};
  let running = true;
  let failure;
  const loop = (async () => {
    while (running) {
      const jobs = await harness.jobs().catch((error) => {
        failure ??= error;
        return [];
      });
      for (const job of jobs) {
        const seen = (changes[job.name] ??= []);
        const rank = recordRank(job);
        if (seen.at(-1)?.rank !== rank) seen.push({ rank, status: job.status, chunks: job.chunks_completed, at: Date.parse(job.updated_at) });
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const stop = async () => {
    running = false;
    await loop;
    if (failure) throw failure;
  };
  return { changes, stop };
}

// For every change the backend made, how long the row took to show it (or a later state), counted
// from the change or from the row's first drawing, whichever came later: Start draws its rows only
// once every upload has settled, and the first jobs may have started by then.
function rowLags(changes, rowTimes) {
  const lags = [];
  for (const [name, list] of Object.entries(changes)) {
    const times = rowTimes[name] ?? [];
    for (const change of list.filter((entry) => entry.rank > 0)) {
      const shown = times.find(([state]) => rowRank(state) >= change.rank);
      const from = Math.max(change.at, times[0]?.[1] ?? change.at);
      lags.push({ name, change: `${change.status} ${change.chunks}`, at: change.at, ms: shown ? shown[1] - from : Infinity, times });
    }
  }
  return lags;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// A busy machine delays single answers and single frames, so one late sample says little about the
// page: the median of the samples keeps to the page's own timing, and no sample may stray beyond what
// that timing allows at its worst.
function checkTimes(samples, { median: middle, worst, what }) {
  const shown = samples.map((ms) => ms.toFixed(0)).join(', ');
  check(samples.length > 0, `no ${what} to time`);
  check(median(samples) < middle, `median ${what} ${median(samples).toFixed(0)} ms, not under ${middle} ms, of: ${shown}`);
  const strays = samples.filter((ms) => !(ms < worst));
  check(strays.length === 0, `${what} of ${worst} ms or more: ${strays.map((ms) => ms.toFixed(0)).join(', ')} of: ${shown}`);
}

// What the backend holds against what the rows show, for a failure's message: every job's id, status,
// chunks and times with the number of rows of its name and every state they were drawn in (with when),
// the rows of no job, and whether the backend that answered is the one started here (its process, and
// the jobs its own log made).
async function heldAgainstRows(harness, jobs, page) {
  const drawn = await page.evaluate(() => window.__rowTimes);
  // Rows out of view skip their content, which empties their innerText but not their textContent.
  const names = await page.locator('.job-row h2').allTextContents();
  const held = jobs.map(({ id, name, status, chunks_completed, created_at, updated_at }) => ({
    id, name, status, chunks: chunks_completed, created_at, updated_at,
    rows: names.filter((row) => row === name).length, drawn: drawn[name],
  }));
  const { exitCode, signalCode, output } = harness.backendProcess;
  const logged = [...output.matchAll(/Job created: job_id=(\S+)/g)].map(([, id]) => id);
  return JSON.stringify({
    held,
    rowsOfNoJob: names.filter((name) => !jobs.some((job) => job.name === name)),
    backend: { exitCode, signalCode, jobsItLogged: logged.length, notLogged: jobs.filter((job) => !logged.includes(job.id)).map((job) => job.id) },
  });
}

const unfinished = (jobs) => jobs.filter((job) => !['completed', 'failed'].includes(job.status));
const running = (jobs) => jobs.filter((job) => ['processing', 'transcribing'].includes(job.status));

// How long each of a tab's requests took from being issued to its whole answer, in ms. A request that
// waits for one of the host's six connections waits here, whatever the machine's load.
function requestTimes(tab, pattern) {
  return tab.evaluate((source) => {
    const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
      .filter((entry) => new RegExp(source).test(entry.name) && entry.initiatorType !== 'other');
    return entries.map((entry) => entry.responseEnd - entry.startTime);
  }, pattern.source);
}

// How long the tab's latest request matching `pattern` took from being issued to its whole answer.
function lastRequest(tab, pattern) {
  return tab.evaluate((source) => {
    const entries = performance.getEntriesByType('resource').filter((entry) => new RegExp(source).test(entry.name));
    const last = entries.at(-1);
    return last ? last.responseEnd - last.startTime : Infinity;
  }, pattern.source);
}

// Loads the page in a new tab and gives the time until `ready` holds, in ms, and the tab.
async function openTab(harness, ready) {
  const started = Date.now();
  const tab = await harness.context.newPage();
  await tab.goto(`${PAGE_ORIGIN}/`);
  await waitFor(() => ready(tab), { what: 'the new tab' });
  return { tab, ms: Date.now() - started };
}

// Ten recordings of three chunks each, every chunk answered only after six seconds: at concurrency
// `concurrency` the backend runs that many jobs at once, and the rows follow their jobs within a second
// as a rule, while Start, the list and a second tab still get their answers within a second as a rule.
async function everyRowLive(concurrency) {
  const harness = new PageHarness();
  let stopFollowing = async () => undefined;
  try {
    await harness.start({
      ...served,
      fakeArgs: ['--default-delay', '6'],
      backendEnv: { TRANSCRIPTION_CONCURRENCY: String(concurrency) },
    });
    const recording = makeSpeech(join(harness.media, 'held.wav'), 75);
    const files = Array.from({ length: 10 }, (_, n) => {
      const copy = join(harness.media, `held-${n}.wav`);
      copyFileSync(recording, copy);
      return copy;
    });
    const extra = makeSpeech(join(harness.media, 'extra.wav'), 3);
    // A tab opened on an idle page, the baseline for the second tab below.
    const idle = await openTab(harness, (tab) => tab.getByText('Drop files here').isVisible());
    await idle.tab.close();

    const page = await harness.context.newPage();
    await page.addInitScript(watchRows);
    await page.addInitScript(countStreams);
    await page.goto(`${PAGE_ORIGIN}/`);
    await page.fill('#openai-api-key', 'sk-held');
    await page.setInputFiles('input.hidden-file-input', files);
    const backend = followBackend(harness);
    stopFollowing = backend.stop;
    await page.getByRole('button', { name: 'Start' }).click();
    await waitFor(async () => (await page.locator('.job-row').count()) === 10, { what: 'ten rows' });
    await waitFor(async () => running(await harness.jobs()).length === concurrency, { what: `${concurrency} running jobs` });

    // While every run slot is held: the list, asked a few times, a further Start and a second tab.
    const lists = await page.evaluate(async () => {
      const times = [];
      for (let ask = 0; ask < 5; ask += 1) {
        const started = performance.now();
        await (await fetch('/api/transcriptions')).json();
        times.push(performance.now() - started);
        await new Promise((r) => setTimeout(r, 200));
      }
      return times;
    });
    const started = Date.now();
    await page.setInputFiles('input.hidden-file-input', [extra]);
    await page.getByRole('button', { name: 'Start' }).click();
    await waitFor(async () => (await page.locator('.job-row').count()) === 11, { what: 'the extra row' });
    const start = { ms: Date.now() - started, request: await lastRequest(page, /\/api\/transcriptions\/upload/) };
    const second = await openTab(harness, async (tab) => (await tab.locator('.job-row').count()) === 11);
    const secondRequests = await requestTimes(second.tab, /localhost:8933\//);
    const stillRunning = running(await harness.jobs()).length;
    console.log(
      `# concurrency ${concurrency}: list ${lists.map((ms) => ms.toFixed(0)).join(', ')} ms; Start ${start.ms} ms (its request ${start.request.toFixed(0)} ms);` +
        ` second tab ${second.ms} ms (idle tab ${idle.ms} ms, requests ${secondRequests.map((ms) => ms.toFixed(0)).join(', ')} ms); ${stillRunning} jobs still running`,
    );
    check(stillRunning === concurrency, 'the held jobs went on before the page had its answers');
    // A request that waited for a connection held by a stream would wait for a chunk's six seconds.
    checkTimes([...lists, start.request, ...secondRequests], { median: 1000, worst: 3000, what: 'answers while every slot is held' });

    await page.locator('.job-row.status-completed').nth(10).waitFor({ timeout: 240_000 });
    await backend.stop();
    const held = await harness.jobs();
    check(unfinished(held).length === 0, `the backend still runs jobs after every row finished: ${await heldAgainstRows(harness, held, page)}`);
    const lags = rowLags(backend.changes, await page.evaluate(() => window.__rowTimes));
    const ms = lags.map((lag) => lag.ms);
    console.log(`# concurrency ${concurrency}: ${lags.length} changes, row lag median ${median(ms)} ms, max ${Math.max(...ms)} ms`);
    // A row that misses a change is a round or more late, and one not followed at all is late by a chunk's
    // six seconds; a late row comes with every state it was drawn in and when, to tell where the time went.
    const late = lags.filter((lag) => !(lag.ms < 4000));
    check(late.length === 0, `rows 4 s late or more: ${JSON.stringify(late)}`);
    check(median(ms) < 1500, `median row lag ${median(ms)} ms, not under 1500 ms, of: ${ms.join(', ')}`);
    const heldRows = Object.entries(await page.evaluate(() => window.__rowStates)).filter(([name]) => name.startsWith('held-'));
    for (const [name, states] of heldRows) {
      const live = ['status-transcribing 1/3 chunks', 'status-transcribing 2/3 chunks'];
      check(live.every((state) => states.includes(state)), `${name} went ${states}`);
    }
    const streams = await page.evaluate(() => window.__streams);
    check(streams.most <= 2 && streams.open === 0, `streams: ${JSON.stringify(streams)}`);
  } finally {
    await stopFollowing().catch(() => undefined);
    await harness.stop();
  }
}


// A picture of the whole page. Rows out of view skip drawing their content (content-visibility), and
// a full-page screenshot does not bring them into view, so the viewport grows to the page's height for
// the picture.
async function screenshotWhole(page, name) {
  const viewport = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  await page.setViewportSize({ width: viewport.width, height: Math.max(viewport.height, height) });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: join(screenshots, name), fullPage: true });
  await page.setViewportSize(viewport);
}

// A real drag of files (or of text) from outside the browser, through Chromium's input domain: the
// page gets the drag events a user's drag makes, and what it leaves undone falls to the browser.
async function dragFrom(cdp, [x, y], data) {
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', { type, x, y, data: { dragOperationsMask: 1, items: [], ...data } });
  }
}

async function centreOf(locator) {
  const box = await locator.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// The runs come in two sets, each a test of its own (--set): "flow" takes a few short recordings and
// drops through the page and times nothing, "live" times every row and answer while batches of ten
// conversions load the machine.
const flow = {
  async 'two recordings go queued to completed with live chunks, outputs on disk and the key trimmed'() {
    const harness = new PageHarness();
    try {
      await harness.start({ ...served, fakeArgs: ['--default-delay', '1.5'] });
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
      await screenshotWhole(page, 'page_flow_completed.png');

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

  async 'files dragged onto the drop zone, the work panel and the margin become pending; text is ignored'() {
    const harness = new PageHarness();
    try {
      await harness.start(served);
      const files = ['zone.wav', 'panel.wav', 'margin.wav', 'early.wav'].map((name) => makeSpeech(join(harness.media, name), 2));
      const [zone, panel, margin, early] = files;
      const page = await harness.context.newPage();
      await page.goto(`${PAGE_ORIGIN}/`);
      const dropZone = page.locator('.drop-zone');
      await dropZone.waitFor();
      const cdp = await harness.context.newCDPSession(page);
      const pending = () => page.locator('.pending-file strong').allInnerTexts();
      // Left of the content, where no element of the screen is.
      const outside = [6, 400];

      // On the empty screen a drop beside the drop zone is refused, and the browser opens nothing.
      await dragFrom(cdp, outside, { files: [early] });
      await page.waitForTimeout(300);
      check(page.url() === `${PAGE_ORIGIN}/` && (await dropZone.isVisible()), `the drop beside the drop zone led to ${page.url()}`);

      await dragFrom(cdp, await centreOf(dropZone), { files: [zone] });
      await page.locator('.work-panel').waitFor();
      await dragFrom(cdp, await centreOf(page.locator('.work-panel')), { files: [panel] });
      await waitFor(async () => (await pending()).length === 2, { what: 'the drop on the work panel' });
      await dragFrom(cdp, outside, { files: [margin] });
      await waitFor(async () => (await pending()).length === 3, { what: 'the drop in the margin' });
      await dragFrom(cdp, outside, { items: [{ mimeType: 'text/plain', data: 'not a file' }] });
      await page.waitForTimeout(300);
      check(page.url() === `${PAGE_ORIGIN}/`, `the page was left for ${page.url()}`);
      check((await pending()).join() === 'zone.wav,panel.wav,margin.wav', `pending: ${await pending()}`);
      check(!(await page.locator('.work-panel').getAttribute('class')).includes('is-dragging'), 'the work panel stays lit');
      // A drag the user cancels over the panel: Chromium tells the page nothing, and the highlight
      // goes when the pointer moves again.
      const panelAt = await centreOf(page.locator('.work-panel'));
      for (const type of ['dragEnter', 'dragOver', 'dragCancel']) {
        await cdp.send('Input.dispatchDragEvent', { type, x: panelAt[0], y: panelAt[1], data: { dragOperationsMask: 1, items: [], files: [early] } });
      }
      await page.mouse.move(panelAt[0] + 20, panelAt[1]);
      await waitFor(async () => !(await page.locator('.work-panel').getAttribute('class')).includes('is-dragging'), { what: 'the highlight after a cancelled drag' });
      check((await pending()).length === 3, `a cancelled drag changed the pending list: ${await pending()}`);

      await page.fill('#openai-api-key', 'sk-dropped');
      await page.getByRole('button', { name: 'Start' }).click();
      await page.locator('.job-row.status-completed').nth(2).waitFor({ timeout: 60_000 });
      check((await harness.jobs()).map((job) => job.name).sort().join() === 'margin.wav,panel.wav,zone.wav', 'the dropped files did not become jobs');
    } finally {
      await harness.stop();
    }
  },

  async 'at 700 pixels wide the screen stacks its controls, rows and notice'() {
    const harness = new PageHarness();
    try {
      await harness.start(served);
      const recording = makeSpeech(join(harness.media, 'a rather long name for a narrow window.wav'), 2);
      const page = await harness.context.newPage();
      await page.setViewportSize({ width: 700, height: 640 });
      await page.goto(`${PAGE_ORIGIN}/`);
      await page.fill('#openai-api-key', 'sk-narrow');
      // Reads computed styles and boxes of the first element each selector finds.
      const layout = (selectors) => page.evaluate((list) => Object.fromEntries(list.map((selector) => {
        const element = document.querySelector(selector);
        if (!element) return [selector, null];
        const style = getComputedStyle(element);
        const box = element.getBoundingClientRect();
        return [selector, { direction: style.flexDirection, align: style.alignItems, width: box.width, left: box.left,
          paddingTop: style.paddingTop, grow: style.flexGrow, columns: style.gridTemplateColumns.split(' ').length,
          column: style.gridColumn, right: style.right, bottom: style.bottom }];
      })), selectors);
      const expectStacked = (found, selectors) => {
        for (const selector of selectors) {
          check(found[selector]?.direction === 'column' && found[selector].align !== 'center', `${selector} is not stacked: ${JSON.stringify(found[selector])}`);
        }
      };

      let found = await layout(['.app-shell', '.app-header', '.drop-zone-content', '.token-field-control', '.token-field-control > *:first-child', '.token-field-control > button']);
      check(found['.app-shell'].width === 680 && found['.app-shell'].paddingTop === '16px', `app shell: ${JSON.stringify(found['.app-shell'])}`);
      expectStacked(found, ['.app-header', '.drop-zone-content', '.token-field-control']);
      const control = found['.token-field-control'];
      check([found['.token-field-control > *:first-child'], found['.token-field-control > button']].every((child) => child.width === control.width), 'the key input and Reset are not stretched');
      await screenshotWhole(page, 'page_narrow_empty.png');

      await page.setInputFiles('input.hidden-file-input', [recording]);
      found = await layout(['.run-controls', '.output-toggles', '.work-panel']);
      expectStacked(found, ['.run-controls']);
      check(found['.output-toggles'].direction === 'column' && found['.output-toggles'].align === 'flex-start', `output toggles: ${JSON.stringify(found['.output-toggles'])}`);
      await screenshotWhole(page, 'page_narrow_pending.png');

      await page.getByRole('button', { name: 'Start' }).click();
      await page.locator('.job-row.status-completed').waitFor({ timeout: 60_000 });
      // The notice and the output rows' buttons show only inside the shell: their rules are read from
      // stand-ins of the shell's markup, made here with the page's own classes.
      await page.evaluate(() => {
        const notice = Object.assign(document.createElement('div'), { className: 'update-notice' });
        notice.append(Object.assign(document.createElement('span'), { className: 'update-notice-icon' }),
          Object.assign(document.createElement('div'), { className: 'update-notice-copy' }),
          Object.assign(document.createElement('button'), { className: 'update-download-button' }),
          document.createElement('button'));
        const actions = Object.assign(document.createElement('div'), { className: 'output-file-actions' });
        actions.append(document.createElement('button'), document.createElement('button'));
        document.querySelector('.output-file').append(actions);
        document.querySelector('.app-shell').append(notice);
      });
      found = await layout(['.job-heading', '.output-file', '.output-file-actions > button', '.update-notice', '.update-download-button']);
      expectStacked(found, ['.job-heading', '.output-file']);
      check(found['.output-file-actions > button'].grow === '1', 'the output actions do not share the row');
      const notice = found['.update-notice'];
      check(notice.columns === 3 && notice.width === 680 && notice.right === '10px' && notice.bottom === '10px', `update notice: ${JSON.stringify(notice)}`);
      check(found['.update-download-button'].column === '1 / -1', `download button: ${JSON.stringify(found['.update-download-button'])}`);
      await page.evaluate(() => document.querySelectorAll('.update-notice, .output-file-actions').forEach((element) => element.remove()));
      await screenshotWhole(page, 'page_narrow_completed.png');
    } finally {
      await harness.stop();
    }
  },
};

const live = {
  async 'a batch of ten recordings finishes live while the page and a second tab stay responsive'() {
    const harness = new PageHarness();
    try {
      await harness.start({ ...served, fakeArgs: ['--default-delay', '2'] });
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
      await screenshotWhole(page, 'page_flow_batch.png');
    } finally {
      await harness.stop();
    }
  },

  'every row follows its job live at concurrency 4': () => everyRowLive(4),
  'every row follows its job live at concurrency 8': () => everyRowLive(8),
};

const sets = { flow, live };

let passed = 0;
let failed = 0;
if (cli.set !== undefined && !Object.hasOwn(sets, cli.set)) throw new Error(`--set is one of: ${Object.keys(sets).join(', ')}`);
const tests = cli.set === undefined ? { ...flow, ...live } : sets[cli.set];
for (const [name, run] of Object.entries(tests).filter(([name]) => name.includes(cli.only ?? ''))) {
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
