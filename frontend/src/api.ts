// The page's connection to the backend: its address, its one HTTP client and one call per route used.
import { readJob, readJobs } from './answers';
import { HttpClient } from './httpClient';
import { invokeShell, isDesktopShell } from './shell';
import type { JobOptions, TranscriptionJobOut } from './types';

const REQUEST_TIMEOUT_MS = 1_800_000;

let apiBase = '/api';

export const apiClient = new HttpClient({
  baseURL: apiBase,
  timeoutMs: REQUEST_TIMEOUT_MS,
  headers: { Accept: 'application/json, text/plain, */*' },
});

export function getApiBase(): string {
  return apiBase;
}

function setApiBase(base: string): void {
  apiBase = base;
  apiClient.baseURL = base;
}

// Inside the shell the backend listens on a port chosen at every start; learn it before anything
// is drawn so no request ever goes to the page's own origin there.
export async function resolveApiBase(): Promise<void> {
  if (!isDesktopShell()) return;
  const origin = await invokeShell<string>('backend_origin');
  setApiBase(`${origin}/api`);
}

export const UNSENDABLE_KEY = 'The OpenAI token can hold only ASCII letters, digits and punctuation';

// A header value travels as bytes: the browser drops or rewrites what is not printable ASCII, so a
// key typed in another keyboard layout, or holding a control character, would reach the service as
// some other key. A blank inside is carried unchanged, so it is left to the service to judge.
const SENDABLE_KEY = /^[\x20-\x7e]*$/;

// Whether the key field's text, trimmed as it is sent, reaches the backend exactly as typed.
export function isSendableKey(apiKey: string | undefined | null): boolean {
  return SENDABLE_KEY.test((apiKey ?? '').trim());
}

// Refuses a key that a header cannot carry unchanged rather than send a different one.
export function keyHeaders(apiKey: string | undefined | null): Record<string, string> {
  if (!isSendableKey(apiKey)) throw new Error(UNSENDABLE_KEY);
  const trimmed = (apiKey ?? '').trim();
  return trimmed ? { 'X-OpenAI-API-Key': trimmed } : {};
}

const UNRESERVED = /^[A-Za-z0-9\-_.!~*'()]$/;

// Header values must be ASCII, so the name travels as its UTF-8 bytes, each escaped unless it is
// one of the characters that stay as they are. TextEncoder also turns a lone surrogate into U+FFFD
// instead of throwing.
export function encodeFilename(name: string): string {
  let encoded = '';
  for (const byte of new TextEncoder().encode(name)) {
    const char = String.fromCharCode(byte);
    encoded += byte < 0x80 && UNRESERVED.test(char) ? char : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return encoded;
}

export async function listJobs(): Promise<TranscriptionJobOut[]> {
  const response = await apiClient.get('/transcriptions');
  return readJobs(response.data);
}

export async function getJob(jobId: string): Promise<TranscriptionJobOut> {
  const response = await apiClient.get(`/transcriptions/${jobId}`);
  return readJob(response.data, jobId);
}

export async function createPathJobs(paths: string[], options: JobOptions): Promise<TranscriptionJobOut[]> {
  const headers = { 'Content-Type': 'application/json', ...keyHeaders(options.openai_api_key) };
  const body = JSON.stringify({ paths, generate_mp3: options.generate_mp3, generate_txt: options.generate_txt });
  const response = await apiClient.post('/transcriptions/paths', body, { headers });
  return readJobs(response.data);
}

// The file object itself is the body: the browser streams it from disk, so a recording of several
// gigabytes never sits in the page's memory.
export async function uploadSource(file: File, options: JobOptions): Promise<TranscriptionJobOut> {
  const response = await apiClient.post('/transcriptions/upload', file, {
    params: {
      generate_mp3: options.generate_mp3 ? 'true' : 'false',
      generate_txt: options.generate_txt ? 'true' : 'false',
    },
    headers: {
      'Content-Type': file.type || 'application/octet-stream',
      'X-Filename': encodeFilename(file.name),
      ...keyHeaders(options.openai_api_key),
    },
  });
  return readJob(response.data);
}

export function jobEventsUrl(jobId: string): string {
  return `${apiBase}/transcriptions/${jobId}/events`;
}
