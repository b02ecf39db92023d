import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UNREADABLE_JOBS } from '../../src/answers';
import * as api from '../../src/api';
import { requestJobList } from '../../src/firstJobList';
import { HttpError } from '../../src/httpClient';
import { MainScreen } from '../../src/MainScreen';
import type { TranscriptionJobOut } from '../../src/types';
import { StandInEventSource } from './eventSourceStandIn';
import { makeJob } from './fixtures';
import { applicationVersion } from '../applicationVersion';
import { removeShell, ShellStandIn } from './shellStandIn';

vi.mock('../../src/api', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../src/api')>()),
  listJobs: vi.fn(),
  createPathJobs: vi.fn(),
  uploadSource: vi.fn(),
}));

const listJobs = vi.mocked(api.listJobs);
const createPathJobs = vi.mocked(api.createPathJobs);
const uploadSource = vi.mocked(api.uploadSource);

function refusal(detail: string): HttpError {
  return new HttpError('Request failed with status code 400', { status: 400, data: { detail } });
}

// A promise the test settles by hand, to hold a submission open.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function file(name: string, bytes = 10): File {
  return new File([new Uint8Array(bytes)], name, { type: 'audio/wav' });
}

function chooseFiles(container: HTMLElement, files: File[]) {
  const input = container.querySelector('input.hidden-file-input') as HTMLInputElement;
  fireEvent.change(input, { target: { files } });
}

const pendingNames = (container: HTMLElement) =>
  [...container.querySelectorAll('.pending-file strong')].map((element) => element.textContent);

async function renderScreen() {
  const view = render(<MainScreen />);
  await act(async () => undefined);
  return view;
}

beforeEach(() => {
  StandInEventSource.reset();
  vi.stubGlobal('EventSource', StandInEventSource);
  listJobs.mockResolvedValue([]);
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeShell();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

describe('MainScreen blocks', () => {
  it('shows the key field and the drop zone on an empty screen', async () => {
    const { container } = await renderScreen();
    const input = screen.getByLabelText('OpenAI token') as HTMLInputElement;
    expect(input.id).toBe('openai-api-key');
    expect(input.type).toBe('password');
    expect(container.querySelectorAll('#openai-api-key')).toHaveLength(1);
    expect((screen.getByText('Reset').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Drop files here')).toBeTruthy();
    expect(container.querySelector('.work-panel')).toBeNull();
    expect(container.querySelector('.jobs-toolbar')).toBeNull();
    expect(container.querySelector('.jobs-list')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Nembrel');
  });

  it('lists chosen files in the work panel instead of the drop zone', async () => {
    const { container } = await renderScreen();
    chooseFiles(container, [file('a (1).wav', 1536), file('b.wav')]);
    expect(pendingNames(container)).toEqual(['a (1).wav', 'b.wav']);
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    expect(container.querySelector('.drop-zone')).toBeNull();
    expect(screen.getByRole('group', { name: 'Output formats' })).toBeTruthy();
    fireEvent.click(screen.getAllByLabelText('Remove file')[0]);
    expect(pendingNames(container)).toEqual(['b.wav']);
  });

  it('shows the list, the toolbar and one stream per unfinished job after loading', async () => {
    listJobs.mockResolvedValue([
      makeJob({ id: 'new', status: 'queued', created_at: '2025-01-02T00:00:00Z' }),
      makeJob({ id: 'old', status: 'completed', created_at: '2025-01-01T00:00:00Z' }),
    ]);
    const { container } = await renderScreen();
    expect([...container.querySelectorAll('.job-row')].map((row) => row.className)).toEqual([
      expect.stringContaining('status-queued'),
      expect.stringContaining('status-completed'),
    ]);
    expect(container.querySelector('.jobs-toolbar')).not.toBeNull();
    expect(container.querySelector('.drop-zone')).toBeNull();
    expect(StandInEventSource.opened.map((source) => source.url)).toEqual(['/api/transcriptions/new/events']);
    act(() => StandInEventSource.opened[0].emit('job.status', makeJob({ id: 'new', status: 'processing', created_at: '2025-01-02T00:00:00Z' })));
    expect(container.querySelector('.job-row')?.className).toContain('status-processing');
  });

  it('shows the failure of the list in the banner', async () => {
    listJobs.mockRejectedValue(new HttpError('Network Error'));
    await renderScreen();
    expect(screen.getByRole('alert').textContent).toBe('Network Error');
    expect(screen.getByText('Drop files here')).toBeTruthy();
  });
});

describe('the first list answer', () => {
  // The page asks for the list before the screen's script has loaded (main.tsx); the screen takes that
  // answer whether it came in before the screen mounted or after, and never asks a second time.
  it.each([
    ['before the screen mounts', true],
    ['after the screen mounts', false],
  ])('asked for early and answered %s, it is drawn once and followed', async (_, answeredFirst) => {
    const list = deferred<TranscriptionJobOut[]>();
    listJobs.mockReturnValue(list.promise);
    const jobs = [makeJob({ id: 'running', status: 'processing' }), makeJob({ id: 'done', status: 'completed' })];
    requestJobList();
    if (answeredFirst) await act(async () => list.resolve(jobs));
    const { container } = await renderScreen();
    if (!answeredFirst) await act(async () => list.resolve(jobs));

    expect([...container.querySelectorAll('.job-row h2')].map((heading) => heading.textContent)).toEqual(jobs.map((job) => job.name));
    expect(listJobs).toHaveBeenCalledTimes(1);
    expect(StandInEventSource.opened.map((source) => source.url)).toEqual(['/api/transcriptions/running/events']);
  });

  it('shows the failure of the early request in the banner', async () => {
    listJobs.mockRejectedValue(new HttpError('Network Error'));
    requestJobList();
    await renderScreen();
    expect(screen.getByRole('alert').textContent).toBe('Network Error');
    expect(listJobs).toHaveBeenCalledTimes(1);
  });

  it('joins the jobs Start made while it was held back, and keeps their newer records', async () => {
    const list = deferred<TranscriptionJobOut[]>();
    listJobs.mockReturnValue(list.promise);
    const mine = makeJob({ id: 'mine', name: 'mine.wav', created_at: '2025-01-03T00:00:00Z', updated_at: '2025-01-03T00:00:00Z' });
    const quick = makeJob({ id: 'quick', name: 'quick.wav', created_at: '2025-01-03T00:00:01Z', updated_at: '2025-01-03T00:00:01Z' });
    uploadSource.mockResolvedValueOnce(mine).mockResolvedValueOnce(quick);
    const { container } = await renderScreen();
    chooseFiles(container, [file('mine.wav'), file('quick.wav')]);
    await act(async () => fireEvent.click(screen.getByText('Start')));
    const streamOf = (id: string) => StandInEventSource.opened.find((source) => source.url.includes(`/${id}/`))!;
    act(() => streamOf('quick').emit('job.completed', { ...quick, status: 'completed', updated_at: '2025-01-03T00:00:09Z' }));

    // The backend listed the jobs before the quick one finished, and after an older job of its own.
    const older = makeJob({ id: 'older', name: 'older.wav', status: 'completed', created_at: '2025-01-01T00:00:00Z' });
    await act(async () => list.resolve([{ ...quick, status: 'processing', updated_at: '2025-01-03T00:00:05Z' }, mine, older]));

    const rows = [...container.querySelectorAll('.job-row')];
    expect(rows.map((row) => row.querySelector('h2')?.textContent)).toEqual(['quick.wav', 'mine.wav', 'older.wav']);
    expect(rows[0].className).toContain('status-completed');
    expect(StandInEventSource.open().map((source) => source.url)).toEqual(['/api/transcriptions/mine/events']);
  });
});

describe('files dragged onto the window', () => {
  const drag = (target: Element, type: string, types: string[], files: File[] = []) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    // A browser starts a drag of files from a file manager with the drop effect "copy": whatever else the
    // page reads there, it wrote itself.
    Object.defineProperty(event, 'dataTransfer', { value: { types, files, dropEffect: 'copy' } });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  };

  it('takes files dropped anywhere once the screen has content, and leaves text drags alone', async () => {
    const { container } = await renderScreen();
    chooseFiles(container, [file('first.wav')]);
    // Below the content, where nothing of the screen is.
    const margin = document.body;
    expect(drag(margin, 'dragenter', ['Files']).defaultPrevented).toBe(true);
    expect(container.querySelector('.work-panel')?.classList).toContain('is-dragging');
    const text = drag(margin, 'drop', ['text/plain']);
    expect(text.defaultPrevented).toBe(false);
    expect(drag(margin, 'drop', ['Files'], [file('second.wav')]).defaultPrevented).toBe(true);
    expect(pendingNames(container)).toEqual(['first.wav', 'second.wav']);
    expect(container.querySelector('.work-panel')?.classList).not.toContain('is-dragging');
  });

  it('puts the highlight out when a drag ends without a leave: cancelled, or over an element that went away', async () => {
    const { container } = await renderScreen();
    chooseFiles(container, [file('first.wav'), file('second.wav')]);
    const panelLit = () => container.querySelector('.work-panel')!.classList.contains('is-dragging');

    // Chromium reports a cancelled drag with no event at all; the pointer moving again shows it is over.
    drag(container.querySelector('.run-controls')!, 'dragenter', ['Files']);
    expect(panelLit()).toBe(true);
    act(() => {
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    });
    expect(panelLit()).toBe(false);

    // The entry under the pointer leaves the document (as when Start takes it), so its leave never comes.
    const entry = container.querySelector('.pending-file strong')!;
    drag(entry, 'dragenter', ['Files']);
    drag(container.querySelector('.run-controls')!, 'dragenter', ['Files']);
    act(() => entry.closest('.pending-file')!.remove());
    drag(container.querySelector('.run-controls')!, 'dragleave', ['Files']);
    expect(panelLit()).toBe(false);
  });

  it('keeps the drop zone lit over its own text, and puts it out after a cancelled drag', async () => {
    const { container } = await renderScreen();
    const zone = container.querySelector('.drop-zone')!;
    const text = screen.getByText('Drop files here');
    const zoneLit = () => zone.classList.contains('is-dragging');
    drag(zone, 'dragenter', ['Files']);
    drag(text, 'dragenter', ['Files']);
    drag(zone, 'dragleave', ['Files']);
    expect(zoneLit()).toBe(true);
    drag(zone, 'dragenter', ['Files']);
    drag(text, 'dragleave', ['Files']);
    expect(zoneLit()).toBe(true);
    act(() => {
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    });
    expect(zoneLit()).toBe(false);
  });

  it('on an empty screen refuses a file drag outside the drop zone and lets the drop zone take it', async () => {
    const { container } = await renderScreen();
    const outside = drag(document.body, 'dragover', ['Files']);
    expect(outside.defaultPrevented).toBe(true);
    expect((outside as Event & { dataTransfer: DataTransfer }).dataTransfer.dropEffect).toBe('none');
    expect(drag(container.querySelector('.drop-zone')!, 'drop', ['Files'], [file('zone.wav')]).defaultPrevented).toBe(true);
    expect(pendingNames(container)).toEqual(['zone.wav']);
  });
});

describe('Start', () => {
  it('sends nothing without an output and keeps every entry', async () => {
    const { container } = await renderScreen();
    chooseFiles(container, [file('a.wav')]);
    fireEvent.click(screen.getByLabelText('MP3'));
    fireEvent.click(screen.getByLabelText('TXT'));
    fireEvent.click(screen.getByText('Start'));
    expect(screen.getByRole('alert').textContent).toBe('Select MP3, TXT or both');
    expect(uploadSource).not.toHaveBeenCalled();
    expect(pendingNames(container)).toEqual(['a.wav']);
  });

  it('keeps refused entries, drops accepted ones and keeps changes made while it ran', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<TranscriptionJobOut>>>();
    uploadSource.mockImplementation((chosen) => {
      const answer = deferred<TranscriptionJobOut>();
      answers.set(chosen.name, answer);
      return answer.promise;
    });
    const { container } = await renderScreen();
    fireEvent.change(screen.getByLabelText('OpenAI token'), { target: { value: '  sk-typed  ' } });
    chooseFiles(container, [file('ok.wav'), file('bad.opus'), file('gone.ogg')]);
    fireEvent.click(screen.getByText('Start'));

    expect(screen.getByText('Uploading')).toBeTruthy();
    expect((screen.getByText('Add files').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect(uploadSource).toHaveBeenCalledTimes(3);
    expect(uploadSource.mock.calls[0][1]).toEqual({ generate_mp3: true, generate_txt: true, openai_api_key: '  sk-typed  ' });

    // While the submission runs the user removes one entry and adds another.
    fireEvent.click(screen.getAllByLabelText('Remove file')[2]);
    chooseFiles(container, [file('added.wav')]);

    await act(async () => {
      answers.get('gone.ogg')!.reject(refusal('file cannot be processed: gone.ogg'));
      answers.get('bad.opus')!.reject(refusal('file cannot be processed: bad.opus'));
      answers.get('ok.wav')!.resolve(makeJob({ id: 'ok', name: 'ok.wav' }));
    });

    expect(pendingNames(container)).toEqual(['bad.opus', 'added.wav']);
    expect(screen.getByRole('alert').textContent).toBe(
      'file cannot be processed: bad.opus; file cannot be processed: gone.ogg',
    );
    expect(container.querySelector('.job-row h2')?.textContent).toBe('ok.wav');
    expect(StandInEventSource.opened.map((source) => source.url)).toEqual(['/api/transcriptions/ok/events']);
    expect(screen.getByText('Start')).toBeTruthy();
  });
});

describe('a key a header cannot carry', () => {
  it('is refused with our own words, sends nothing, keeps the files and shows no part of the key', async () => {
    const { container } = await renderScreen();
    const typed = 'sk-key\u0439\u0446\u0443\u043a-123';
    fireEvent.change(screen.getByLabelText('OpenAI token'), { target: { value: typed } });
    chooseFiles(container, [file('a.wav')]);
    fireEvent.click(screen.getByText('Start'));
    const banner = screen.getByRole('alert').textContent ?? '';
    expect(banner).toBe(api.UNSENDABLE_KEY);
    expect(banner).not.toMatch(/sk-|123|\u0439/);
    expect(uploadSource).not.toHaveBeenCalled();
    expect(pendingNames(container)).toEqual(['a.wav']);
    expect(screen.getByText('Start')).toBeTruthy();
  });
});

describe('inside the shell', () => {
  const detailsOfPaths = (args?: Record<string, unknown>) =>
    (args?.paths as string[]).map((path) => ({ path, name: path.split('/').pop(), size: 2048 }));

  it('adds dropped paths through the shell and lights the work panel while dragging', async () => {
    const shell = new ShellStandIn({
      check_for_update: () => null,
      media_file_details: detailsOfPaths,
    });
    shell.install();
    const { container } = await renderScreen();
    await act(async () => shell.emit('drag-drop:drop', { paths: ['/m/one.wav'], position: { x: 1, y: 1 } }));
    expect(pendingNames(container)).toEqual(['one.wav']);

    act(() => shell.emit('drag-drop:enter', { paths: ['/m/two.mkv'], position: { x: 1, y: 1 } }));
    expect(container.querySelector('.work-panel')?.classList).toContain('is-dragging');
    act(() => shell.emit('drag-drop:leave', null));
    expect(container.querySelector('.work-panel')?.classList).not.toContain('is-dragging');

    createPathJobs.mockResolvedValue([makeJob({ id: 'p1', name: 'one.wav' })]);
    await act(async () => fireEvent.click(screen.getByText('Start')));
    expect(createPathJobs).toHaveBeenCalledWith(['/m/one.wav'], { generate_mp3: true, generate_txt: true, openai_api_key: '' });
    expect(container.querySelector('.work-panel')).toBeNull();
  });

  it('names a dropped file whose name is not UTF-8 and adds the others of the drop', async () => {
    const shell = new ShellStandIn({
      check_for_update: () => null,
      media_file_details: detailsOfPaths,
    });
    shell.install();
    const { container } = await renderScreen();
    await act(async () => shell.emit('drag-drop:drop', { paths: ['/m/caf\udce9.wav', '/m/plain.wav'] }));
    expect(shell.invoked.find((call) => call.command === 'media_file_details')?.args).toEqual({ paths: ['/m/plain.wav'] });
    expect(pendingNames(container)).toEqual(['plain.wav']);
    expect(screen.getByRole('alert').textContent).toBe('Cannot add /m/caf\ufffd.wav: its name is not valid UTF-8');
  });

  it.each([
    ['beside a local file', ['/m/plain.wav'], ['plain.wav']],
    ['alone', [], []],
  ])('names dropped files that are not on this computer, %s, and adds the others', async (_, paths, added) => {
    const shell = new ShellStandIn({
      check_for_update: () => null,
      media_file_details: detailsOfPaths,
    });
    shell.install();
    const { container } = await renderScreen();
    const remote = ['sftp://server/home/me/talk one.mp3', 'mtp://Pixel 7/Internal storage/rec.m4a'];
    await act(async () => shell.emit('drag-drop:drop', { paths, remote, position: { x: 1, y: 1 } }));
    expect(pendingNames(container)).toEqual(added);
    expect(shell.commands().includes('media_file_details')).toBe(paths.length > 0);
    expect(screen.getByRole('alert').textContent).toBe(
      'Cannot add sftp://server/home/me/talk one.mp3: it is not on this computer; ' +
        'Cannot add mtp://Pixel 7/Internal storage/rec.m4a: it is not on this computer',
    );
  });

  it('shows Unexpected error when the details of a drop cannot be read', async () => {
    const shell = new ShellStandIn({
      check_for_update: () => null,
      media_file_details: () => {
        throw 'Cannot read file details for /m/folder: Is a directory (os error 21)';
      },
    });
    shell.install();
    const { container } = await renderScreen();
    await act(async () => shell.emit('drag-drop:drop', { paths: ['/m/folder', '/m/a.wav'] }));
    expect(screen.getByRole('alert').textContent).toBe('Unexpected error');
    expect(pendingNames(container)).toEqual([]);
  });

  it('picks files in the native dialog with the media filter, and a cancel changes nothing', async () => {
    let answer: unknown = null;
    const shell = new ShellStandIn({
      check_for_update: () => null,
      'plugin:dialog|open': () => answer,
      media_file_details: (args) => (args?.paths as string[]).map((path) => ({ path, name: path, size: 1 })),
    });
    shell.install();
    const { container } = await renderScreen();
    await act(async () => fireEvent.click(screen.getByText('Drop files here')));
    expect(shell.invoked.find((call) => call.command === 'plugin:dialog|open')?.args).toEqual({
      options: {
        multiple: true,
        directory: false,
        filters: [{ name: 'Audio and video', extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'mp4', 'mkv', 'mov', 'm4v', 'webm'] }],
      },
    });
    expect(shell.commands()).not.toContain('media_file_details');
    answer = '/m/single.mp3';
    await act(async () => fireEvent.click(screen.getByText('Drop files here')));
    expect(pendingNames(container)).toEqual(['/m/single.mp3']);
  });

  it('shows the failure of the native dialog in the banner and changes nothing else', async () => {
    const shell = new ShellStandIn({
      check_for_update: () => null,
      'plugin:dialog|open': () => {
        throw 'The file dialog could not be opened';
      },
    });
    shell.install();
    const { container } = await renderScreen();
    await act(async () => fireEvent.click(screen.getByText('Drop files here')));
    expect(screen.getByRole('alert').textContent).toBe('Unexpected error');
    expect(shell.commands()).not.toContain('media_file_details');
    expect(container.querySelector('.drop-zone')).not.toBeNull();
  });

  it('shows the update notice until it is dismissed', async () => {
    const shell = new ShellStandIn({
      check_for_update: () => ({
        currentVersion: applicationVersion,
        latestVersion: '0.2.0',
        downloadUrl: 'https://halvex.example/download',
      }),
      open_external_url: () => null,
    });
    shell.install();
    await renderScreen();
    expect(screen.getByText('Version 0.2.0 is available')).toBeTruthy();
    expect(screen.getByText(`You are using version ${applicationVersion}.`)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Download update')));
    expect(shell.invoked.at(-1)).toEqual({ command: 'open_external_url', args: { url: 'https://halvex.example/download' } });
    fireEvent.click(screen.getByLabelText('Dismiss update'));
    await waitFor(() => expect(screen.queryByText('Version 0.2.0 is available')).toBeNull());
  });

  it('shows the key from the keyring and remembers it trimmed', async () => {
    const shell = new ShellStandIn({ check_for_update: () => null });
    shell.key = 'sk-remembered';
    shell.install();
    await renderScreen();
    const input = screen.getByLabelText('OpenAI token') as HTMLInputElement;
    expect(input.value).toBe('sk-remembered');
    fireEvent.change(input, { target: { value: ' sk-new ' } });
    await act(async () => undefined);
    expect(input.value).toBe(' sk-new ');
    expect(shell.key).toBe('sk-new');
    fireEvent.click(screen.getByText('Reset'));
    await act(async () => undefined);
    expect(input.value).toBe('');
    expect(shell.key).toBeNull();
  });
});

describe('answers that are not job records', () => {
  const actual = () => vi.importActual<typeof import('../../src/api')>('../../src/api');
  const page = '<!doctype html><html><body><div id="root"></div><script src="/assets/index.js"></script></body></html>';

  // The list as the real client reads it, from a body that a static server or a proxy sent with 200:
  // the browser's request object answers so once the test sends it.
  async function listAnswers(body: string) {
    listJobs.mockImplementation((await actual()).listJobs);
    const sent = deferred<void>();
    vi.stubGlobal(
      'XMLHttpRequest',
      class {
        status = 0;
        responseText = '';
        onload: (() => void) | null = null;
        open() {}
        setRequestHeader() {}
        send() {
          void sent.promise.then(() => {
            this.status = 200;
            this.responseText = body;
            this.onload?.();
          });
        }
      },
    );
    return () => act(async () => sent.resolve());
  }

  it.each([
    ['an HTML page', 'before the screen mounts', page],
    ['an HTML page', 'after the screen mounts', page],
    ['an object instead of a list', 'before the screen mounts', JSON.stringify({ jobs: [makeJob()] })],
    ['an object instead of a list', 'after the screen mounts', JSON.stringify({ jobs: [makeJob()] })],
    ['a list of things that are not jobs', 'after the screen mounts', JSON.stringify(['a', 'b'])],
  ])('%s as the list, answered %s, fails the list with the page own text', async (_, when, body) => {
    const answer = await listAnswers(body);
    requestJobList();
    if (when === 'before the screen mounts') await answer();
    const { container } = await renderScreen();
    if (when === 'after the screen mounts') await answer();
    expect(screen.getByRole('alert').textContent).toBe(UNREADABLE_JOBS);
    expect(container.querySelector('.job-row')).toBeNull();
    expect(StandInEventSource.opened).toHaveLength(0);
    expect(screen.getByText('Drop files here')).toBeTruthy();
  });

  it.each([
    ['a record lacking fields', (job: TranscriptionJobOut) => ({ id: job.id, status: 'transcribing', updated_at: '2030-01-01T00:00:00Z' })],
    ['another job', () => makeJob({ id: 'other', name: 'other.wav', status: 'completed' })],
  ])('a stream event carrying %s ends the stream and leaves the rows as they were', async (_, sent) => {
    const job = makeJob({ id: 'running', name: 'running.wav', status: 'processing' });
    listJobs.mockResolvedValue([job]);
    const { container } = await renderScreen();
    const [stream] = StandInEventSource.opened;
    act(() => stream.emit('job.status', sent(job) as TranscriptionJobOut));
    expect([...container.querySelectorAll('.job-row')].map((row) => [row.querySelector('h2')?.textContent, row.className])).toEqual([
      ['running.wav', expect.stringContaining('status-processing')],
    ]);
    expect(stream.closed).toBe(true);
  });
});

describe('keyboard focus when its control leaves', () => {
  const removeButtons = () => screen.queryAllByLabelText('Remove file') as HTMLButtonElement[];
  const focusedEntry = () => document.activeElement?.closest('.pending-file')?.querySelector('strong')?.textContent;

  it('goes from a removed entry to the next, then the one before, then the drop zone', async () => {
    const { container } = await renderScreen();
    chooseFiles(container, [file('a.wav'), file('b.wav'), file('c.wav')]);
    removeButtons()[0].focus();
    fireEvent.click(removeButtons()[0]);
    expect(focusedEntry()).toBe('b.wav');
    removeButtons()[1].focus();
    fireEvent.click(removeButtons()[1]);
    expect(focusedEntry()).toBe('b.wav');
    fireEvent.click(removeButtons()[0]);
    expect(document.activeElement).toBe(container.querySelector('.drop-zone'));
  });

  it('goes to the job list when Start takes every file, or the last entry is removed beside jobs', async () => {
    listJobs.mockResolvedValue([makeJob({ id: 'old', status: 'completed' })]);
    uploadSource.mockImplementation(async (chosen) => makeJob({ name: chosen.name }));
    const { container } = await renderScreen();
    chooseFiles(container, [file('a.wav'), file('b.wav')]);
    screen.getByText('Start').closest('button')!.focus();
    await act(async () => fireEvent.click(screen.getByText('Start')));
    expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Transcription jobs' }));

    chooseFiles(container, [file('c.wav')]);
    removeButtons()[0].focus();
    fireEvent.click(removeButtons()[0]);
    expect(document.activeElement).toBe(container.querySelector('.jobs-list'));
  });

  it('comes back to Start when files are left, and stays where the user moved it meanwhile', async () => {
    const answers: ReturnType<typeof deferred<TranscriptionJobOut>>[] = [];
    uploadSource.mockImplementation(() => {
      answers.push(deferred<TranscriptionJobOut>());
      return answers.at(-1)!.promise;
    });
    const { container } = await renderScreen();
    chooseFiles(container, [file('ok.wav'), file('bad.opus')]);
    // The browser drops focus from the control it disables, as Start is while it runs; this stand-in
    // document would keep it there, so focus is left off Start, which comes to the same.
    const start = screen.getByText('Start').closest('button')!;
    fireEvent.click(start);
    expect(start.disabled).toBe(true);
    await act(async () => {
      answers[0].resolve(makeJob({ name: 'ok.wav' }));
      answers[1].reject(refusal('file cannot be processed: bad.opus'));
    });
    expect(document.activeElement).toBe(screen.getByText('Start').closest('button'));

    fireEvent.click(screen.getByText('Start'));
    const key = screen.getByLabelText('OpenAI token');
    act(() => key.focus());
    await act(async () => answers[2].reject(refusal('file cannot be processed: bad.opus')));
    expect(document.activeElement).toBe(key);
  });
});
