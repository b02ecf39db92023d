// What the page's end-to-end runs share: the fake transcription service, the real backend, the built
// page served on the development origin with /api passed on, Chromium, and speech recordings made
// with espeak-ng and ffmpeg. Every process and folder made here is removed by `stop()`.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const REPO = resolve(FRONTEND, '..');
const FAKE_SERVICE = join(REPO, 'backend', 'tests', 'support', 'fake_transcription_service.py');
export const PAGE_ORIGIN = 'http://localhost:8933';

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export async function waitFor(check, { timeout = 30_000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A recording of about `seconds` seconds: one spoken sentence and a pause, again and again.
export function makeSpeech(path, seconds, sentence = 'The quick brown fox jumps over the lazy dog near the river bank.') {
  const work = mkdtempSync(join(tmpdir(), 'nembrel-speech-'));
  try {
    const spoken = join(work, 'spoken.wav');
    const padded = join(work, 'padded.wav');
    execFileSync('espeak-ng', ['-w', spoken, sentence], { stdio: 'ignore' });
    const ffmpeg = ['-nostdin', '-y', '-loglevel', 'error'];
    execFileSync('ffmpeg', [...ffmpeg, '-i', spoken, '-af', 'apad=pad_dur=1', padded]);
    execFileSync('ffmpeg', [...ffmpeg, '-stream_loop', '-1', '-i', padded, '-t', String(seconds), '-ar', '16000', '-ac', '1', path]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return path;
}

function startProcess(command, args, options, children) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (data) => (child.output += data));
  child.stderr.on('data', (data) => (child.output += data));
  children.push(child);
  return child;
}

function firstLine(child, pattern, what) {
  return waitFor(async () => pattern.exec(child.output)?.[1], { timeout: 60_000, what });
}

export class PageHarness {
  constructor() {
    this.children = [];
    this.work = mkdtempSync(join(tmpdir(), 'nembrel-page-e2e-'));
    this.artifacts = join(this.work, 'artifacts');
    this.media = join(this.work, 'media');
    mkdirSync(this.media);
  }

  // `page` is the folder of the built page, served as it is; `fakeArgs` go to the fake transcription
  // service's command line; `backendEnv` adds settings.
  async start({ backend, page, fakeArgs = [], backendEnv = {}, chunkSeconds = 30, browserFlags = [] }) {
    const fake = startProcess('/usr/bin/python3', [FAKE_SERVICE, '--log', join(this.work, 'fake.log'), ...fakeArgs], {}, this.children);
    this.fakePort = Number(await firstLine(fake, /^PORT (\d+)/m, 'the fake transcription service'));

    this.backendPort = await freePort();
    this.backendProcess = startProcess(resolve(backend), [], {
      cwd: this.work,
      env: {
        ...process.env,
        HOST: '127.0.0.1',
        PORT: String(this.backendPort),
        ARTIFACTS_DIR: this.artifacts,
        OPENAI_BASE_URL: `http://127.0.0.1:${this.fakePort}/v1`,
        OPENAI_API_KEY: '',
        OPENAI_AUDIO_CHUNK_SECONDS: String(chunkSeconds),
        ...backendEnv,
      },
    }, this.children);
    this.backendUrl = `http://127.0.0.1:${this.backendPort}`;
    await waitFor(async () => (await fetch(`${this.backendUrl}/api/health`)).ok, { what: 'the backend' });

    const vite = join(FRONTEND, 'node_modules', 'vite', 'bin', 'vite.js');
    startProcess(process.execPath, [vite, 'preview', '--outDir', resolve(page)], {
      cwd: FRONTEND,
      env: { ...process.env, HALVEX_BACKEND_URL: this.backendUrl },
    }, this.children);
    await waitFor(async () => (await fetch(`${PAGE_ORIGIN}/api/health`)).ok, { what: 'the page server' });

    this.context = await chromium.launchPersistentContext(join(this.work, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1100, height: 640 },
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', ...browserFlags,
      ],
    });
    await this.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: PAGE_ORIGIN });
    return this;
  }

  async fakeRecords() {
    const reply = await fetch(`http://127.0.0.1:${this.fakePort}/_fake/records`);
    return reply.json();
  }

  async jobs() {
    const reply = await fetch(`${this.backendUrl}/api/transcriptions`);
    return reply.json();
  }

  async stop() {
    await this.context?.close().catch(() => undefined);
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    await Promise.all(this.children.map((child) => (child.exitCode === null && child.signalCode === null
      ? new Promise((r) => child.once('exit', r)) : undefined)));
    rmSync(this.work, { recursive: true, force: true });
  }
}
