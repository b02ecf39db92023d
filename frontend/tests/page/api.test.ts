// @vitest-environment node
// Real HTTP against a loopback server through a complete XMLHttpRequest, so the client's own error texts
// are the ones checked. jsdom's window is on an origin of its own, as the page is in the shell: only the
// base that resolveApiBase sets reaches the backend, which answers the page's origin across origins as
// the real backend does.
import { JSDOM, type DOMWindow } from 'jsdom';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  apiClient,
  createPathJobs,
  encodeFilename,
  getApiBase,
  getJob,
  jobEventsUrl,
  keyHeaders,
  listJobs,
  resolveApiBase,
  UNSENDABLE_KEY,
  uploadSource,
} from '../../src/api';
import { OTHER_JOB_ANSWER, UNREADABLE_JOB, UNREADABLE_JOBS } from '../../src/answers';
import { actionErrorText, errorText } from '../../src/errors';
import { HttpClient } from '../../src/httpClient';
import type { JobOptions } from '../../src/types';
import { makeJob } from './fixtures';

interface Received {
  method: string;
  url: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

let server: Server;
// The page's own origin, where a request sent relative to the page would go; it knows no route.
let pageServer: Server;
let origin = '';
let pageOrigin = '';
let page: DOMWindow;
// Every request object the page made, in order.
let requests: XMLHttpRequest[] = [];
// The files a request sends come from the same window as its XMLHttpRequest.
let File: typeof globalThis.File;
let received: Received[] = [];
let answer: (request: Received, response: ServerResponse) => void = () => undefined;
// The base the page starts on, before any shell is asked.
const startingBase = getApiBase();

function json(response: ServerResponse, status: number, body: unknown) {
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(body));
}

async function listen(on: Server): Promise<string> {
  await new Promise<void>((resolve) => on.listen(0, '127.0.0.1', resolve));
  return `http://127.0.0.1:${(on.address() as AddressInfo).port}`;
}

// Resolves the base as the page does inside the shell, which names `backend` as its backend's origin;
// gives the commands the shell was asked.
async function resolveInShell(backend: string): Promise<string[]> {
  const asked: string[] = [];
  const invoke = async (command: string) => {
    asked.push(command);
    return backend;
  };
  (globalThis as { window?: unknown }).window = { __nembrelShell: { invoke } };
  try {
    await resolveApiBase();
  } finally {
    delete (globalThis as { window?: unknown }).window;
  }
  return asked;
}

beforeAll(async () => {
  server = createServer((request, response) => {
    if (request.headers.origin === pageOrigin) {
      response.setHeader('Access-Control-Allow-Origin', pageOrigin);
      response.setHeader('Access-Control-Allow-Credentials', 'true');
      response.setHeader('Vary', 'Origin');
    }
    // The engine's preflight, answered before anything the page sent is recorded.
    if (request.method === 'OPTIONS') {
      response.setHeader('Access-Control-Allow-Methods', request.headers['access-control-request-method'] ?? '');
      response.setHeader('Access-Control-Allow-Headers', request.headers['access-control-request-headers'] ?? '');
      response.end('OK');
      return;
    }
    const pieces: Buffer[] = [];
    request.on('data', (piece: Buffer) => pieces.push(piece));
    request.on('end', () => {
      const entry = {
        method: request.method ?? '',
        url: request.url ?? '',
        headers: request.headers,
        body: Buffer.concat(pieces),
      };
      received.push(entry);
      answer(entry, response);
    });
  });
  origin = await listen(server);
  pageServer = createServer((_request, response) => response.writeHead(404).end());
  pageOrigin = await listen(pageServer);
  page = new JSDOM('', { url: `${pageOrigin}/` }).window;
  class RecordedRequest extends page.XMLHttpRequest {
    constructor() {
      super();
      requests.push(this);
    }
  }
  vi.stubGlobal('XMLHttpRequest', RecordedRequest);
  File = page.File;
  await resolveInShell(origin);
});

afterEach(() => {
  received = [];
  requests = [];
  answer = () => undefined;
});

afterAll(async () => {
  vi.unstubAllGlobals();
  for (const each of [server, pageServer]) {
    each.closeAllConnections();
    await new Promise((resolve) => each.close(resolve));
  }
});

const options: JobOptions = { generate_mp3: true, generate_txt: false, openai_api_key: '  sk-test  ' };

describe('encodeFilename', () => {
  it.each([
    ['plain.wav', 'plain.wav'],
    ['Interview (final).mp3', 'Interview%20(final).mp3'],
    ["it's-a_b.c!~*", "it's-a_b.c!~*"],
    ['100% "quoted".ogg', '100%25%20%22quoted%22.ogg'],
    ['Grüße.wav', 'Gr%C3%BC%C3%9Fe.wav'],
    ['🎙.m4a', '%F0%9F%8E%99.m4a'],
    ['שלום.mp3', '%D7%A9%D7%9C%D7%95%D7%9D.mp3'],
    ['a/b\\c?#&+=', 'a%2Fb%5Cc%3F%23%26%2B%3D'],
    ['broken\uD800.wav', 'broken%EF%BF%BD.wav'],
  ])('%s travels as %s', (name, encoded) => {
    expect(encodeFilename(name)).toBe(encoded);
  });
});

describe('keyHeaders', () => {
  it.each([
    ['sk-abc', { 'X-OpenAI-API-Key': 'sk-abc' }],
    ['  sk-abc \t', { 'X-OpenAI-API-Key': 'sk-abc' }],
    ['   ', {}],
    ['', {}],
    [undefined, {}],
    ['sk key', { 'X-OpenAI-API-Key': 'sk key' }],
  ])('%j gives %j', (key, headers) => {
    expect(keyHeaders(key)).toEqual(headers);
  });

  it('refuses a key a header cannot carry unchanged, before anything is sent', async () => {
    const typed = 'sk-key\u0439\u0446\u0443\u043a-123';
    expect(() => keyHeaders(typed)).toThrow(UNSENDABLE_KEY);
    await expect(createPathJobs(['/a.wav'], { ...options, openai_api_key: typed })).rejects.toThrow(UNSENDABLE_KEY);
    expect(received).toHaveLength(0);
  });
});

describe('backend calls', () => {
  it('lists the jobs in the order received', async () => {
    answer = (_request, response) => json(response, 200, [makeJob({ id: 'b' }), makeJob({ id: 'a' })]);
    expect((await listJobs()).map((job) => job.id)).toEqual(['b', 'a']);
    expect(received[0]).toMatchObject({ method: 'GET', url: '/api/transcriptions' });
    expect(received[0].headers.accept).toBe('application/json, text/plain, */*');
  });

  it('sends its requests with no credentials and a time-out of half an hour', async () => {
    // A cookie of the page's host would reach the backend's port too, were credentials sent.
    page.document.cookie = 'session=page';
    answer = (_request, response) => json(response, 200, []);
    await listJobs();
    expect(requests.map((request) => [request.withCredentials, request.timeout])).toEqual([[false, 1_800_000]]);
    expect(received[0].headers.cookie).toBeUndefined();
  });

  it('asks for one job by its id', async () => {
    answer = (_request, response) => json(response, 200, makeJob({ id: 'job-7', status: 'processing' }));
    expect((await getJob('job-7')).status).toBe('processing');
    expect(received[0]).toMatchObject({ method: 'GET', url: '/api/transcriptions/job-7' });
  });

  it('creates path jobs with a JSON body and the trimmed key', async () => {
    answer = (_request, response) => json(response, 201, [makeJob({ id: 'job' })]);
    const jobs = await createPathJobs(['/home/me/a b.wav'], options);
    expect(jobs[0].id).toBe('job');
    const request = received[0];
    expect(request.url).toBe('/api/transcriptions/paths');
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.headers['x-openai-api-key']).toBe('sk-test');
    expect(JSON.parse(request.body.toString())).toEqual({
      paths: ['/home/me/a b.wav'],
      generate_mp3: true,
      generate_txt: false,
    });
  });

  it('uploads the raw file bytes with its encoded name and media type', async () => {
    answer = (_request, response) => json(response, 201, makeJob({ id: 'upload' }));
    const bytes = new Uint8Array([0, 1, 2, 255, 10, 13]);
    const job = await uploadSource(new File([bytes], 'Talk (1) – é.wav', { type: 'audio/wav' }), {
      ...options,
      openai_api_key: '   ',
    });
    expect(job.id).toBe('upload');
    const request = received[0];
    expect(request.url).toBe('/api/transcriptions/upload?generate_mp3=true&generate_txt=false');
    expect(request.headers['content-type']).toBe('audio/wav');
    expect(request.headers['x-filename']).toBe('Talk%20(1)%20%E2%80%93%20%C3%A9.wav');
    expect(request.headers['x-openai-api-key']).toBeUndefined();
    expect([...request.body]).toEqual([...bytes]);
  });

  it('uploads a file of no known type as application/octet-stream', async () => {
    answer = (_request, response) => json(response, 201, makeJob({ id: 'upload' }));
    await uploadSource(new File(['x'], 'clip.unknown'), options);
    expect(received[0].headers['content-type']).toBe('application/octet-stream');
  });
});

// What a static server or a proxy in front of the backend may answer with 200.
const PAGE = '<!doctype html><html><head><title>Nembrel</title></head><body><div id="root"></div></body></html>';

describe('answers that are not job records', () => {
  const html = (response: ServerResponse) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(PAGE);
  };
  const upload = () => uploadSource(new File(['x'], 'a.wav'), options);
  const sends = (status: number, body: unknown) => (response: ServerResponse) => json(response, status, body);
  it.each([
    ['the list, as an HTML page', listJobs, html, UNREADABLE_JOBS],
    ['the list, as an object', listJobs, sends(200, { jobs: [makeJob()] }), UNREADABLE_JOBS],
    ['the list, with a record lacking fields', listJobs, sends(200, [makeJob(), { id: 'x' }]), UNREADABLE_JOBS],
    ['the list, with a number for an id', listJobs, sends(200, [makeJob({ id: 7 as unknown as string })]), UNREADABLE_JOBS],
    ['the list, with a status of its own', listJobs, sends(200, [makeJob({ status: 'paused' as 'queued' })]), UNREADABLE_JOBS],
    ['the list, with one job twice', listJobs, sends(200, [makeJob({ id: 'a' }), makeJob({ id: 'a' })]), UNREADABLE_JOBS],
    ['one job, as an HTML page', () => getJob('job-7'), html, UNREADABLE_JOB],
    ['one job, with another id', () => getJob('job-7'), sends(200, makeJob({ id: 'job-8' })), OTHER_JOB_ANSWER],
    ['path jobs, as one record', () => createPathJobs(['/a.wav'], options), sends(201, makeJob()), UNREADABLE_JOBS],
    ['an upload, as a list', upload, sends(201, [makeJob()]), UNREADABLE_JOB],
    ['an upload, as an empty body', upload, (response: ServerResponse) => response.writeHead(201).end(), UNREADABLE_JOB],
  ])('%s fails the request with the page own text', async (_, call: () => Promise<unknown>, reply, text) => {
    answer = (_request, response) => reply(response);
    const failure = await call().then(
      () => undefined,
      (reason: unknown) => reason,
    );
    expect(errorText(failure)).toBe(text);
  });
});

describe('errorText and actionErrorText', () => {
  const failureOf = async (reply: (response: ServerResponse) => void, client = apiClient) => {
    answer = (_request, response) => reply(response);
    try {
      await client.get('/transcriptions');
    } catch (failure) {
      return failure;
    }
    throw new Error('the request did not fail');
  };

  it('shows a 400 detail', async () => {
    const failure = await failureOf((r) => json(r, 400, { detail: 'file cannot be processed: a.opus' }));
    expect(errorText(failure)).toBe('file cannot be processed: a.opus');
    expect(actionErrorText(failure)).toBe('Request failed with status code 400');
  });

  it('shows the status of a 500 without detail', async () => {
    const failure = await failureOf((r) => {
      r.writeHead(500, { 'Content-Type': 'text/plain' });
      r.end('Internal Server Error');
    });
    expect(errorText(failure)).toBe('Request failed with status code 500');
  });

  it('falls back to the status when detail is empty', async () => {
    expect(errorText(await failureOf((r) => json(r, 400, { detail: '' })))).toBe('Request failed with status code 400');
  });

  it('turns a list of validation problems into readable text', async () => {
    const failure = await failureOf((r) =>
      json(r, 422, {
        detail: [
          { loc: ['body', 'paths'], msg: 'field required', type: 'missing' },
          { loc: ['query', 'generate_mp3'], msg: 'value is not a valid boolean', type: 'bool' },
        ],
      }),
    );
    expect(errorText(failure)).toBe('body.paths: field required; query.generate_mp3: value is not a valid boolean');
  });

  it('reads a time-out in the client own words', async () => {
    const failure = await failureOf(() => undefined, new HttpClient({ baseURL: `${origin}/api`, timeoutMs: 60, headers: {} }));
    expect(errorText(failure)).toBe('timeout of 60ms exceeded');
  });

  it('reads an unreachable backend as Network Error', async () => {
    const closed = createServer();
    const gone = await listen(closed);
    await new Promise((resolve) => closed.close(resolve));
    const client = new HttpClient({ baseURL: `${gone}/api`, timeoutMs: 60_000, headers: {} });
    const failure = await client.get('/transcriptions').catch((e: unknown) => e);
    expect(errorText(failure)).toBe('Network Error');
  });

  it('reads a request the engine aborts as Network Error', async () => {
    // jsdom's own stop() ends its requests without any event; abort() on the request gives the events
    // a browser gives when it aborts a request itself.
    const failure = await failureOf(() => requests.at(-1)?.abort());
    expect(errorText(failure)).toBe('Network Error');
  });

  it('tells plain strings and other values apart', () => {
    expect(errorText('Cannot find output file /x.txt')).toBe('Unexpected error');
    expect(actionErrorText('Cannot find output file /x.txt')).toBe('Cannot find output file /x.txt');
    expect(errorText(new Error('File data is missing: a.wav'))).toBe('File data is missing: a.wav');
    expect(errorText({ detail: 'not an HTTP answer' })).toBe('Unexpected error');
    expect(actionErrorText(new DOMException('Document is not focused.', 'NotAllowedError'))).toBe(
      'Document is not focused.',
    );
    expect(actionErrorText(undefined)).toBe('The action could not be completed');
  });
});

describe('resolveApiBase', () => {
  it("starts on the page's own /api, keeps its base outside the shell and takes the shell origin inside it", async () => {
    expect(startingBase).toBe('/api');
    const base = getApiBase();
    await resolveApiBase();
    expect(getApiBase()).toBe(base);

    expect(await resolveInShell('http://127.0.0.1:4567')).toEqual(['backend_origin']);
    expect(getApiBase()).toBe('http://127.0.0.1:4567/api');
    expect(apiClient.baseURL).toBe('http://127.0.0.1:4567/api');
    expect(jobEventsUrl('a1-b2')).toBe('http://127.0.0.1:4567/api/transcriptions/a1-b2/events');
  });
});
