import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { JobRow } from '../../src/JobRow';
import { ROW_FAULT } from '../../src/RowBoundary';
import type { TranscriptionJobOut } from '../../src/types';
import { makeJob } from './fixtures';
import { removeShell, ShellStandIn } from './shellStandIn';

afterEach(() => {
  cleanup();
  removeShell();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function renderRow(job: TranscriptionJobOut) {
  const { container } = render(<JobRow job={job} />);
  return container.querySelector('.job-row') as HTMLElement;
}

describe('JobRow', () => {
  it.each([
    ['queued', makeJob({ status: 'queued' }), 'Queued', '35%', null, null],
    ['transcribing', makeJob({ status: 'transcribing', chunks_completed: 3, chunks_count: 8 }), 'Transcribing', '38%', '38', '3/8 chunks'],
    ['over-counted', makeJob({ status: 'transcribing', chunks_completed: 9, chunks_count: 8 }), 'Transcribing', '100%', '100', '9/8 chunks'],
    ['MP3-only processing', makeJob({ status: 'processing', generate_txt: false }), 'Processing', '35%', null, null],
    ['processing with a transcript wanted', makeJob({ status: 'processing' }), 'Transcribing', '35%', null, null],
  ])('a %s job shows its badge, bar and counter', (_case, job, badge, width, now, counter) => {
    const row = renderRow(job);
    expect(row.classList).toContain(`status-${job.status}`);
    expect(row.querySelector('.hvx-badge')?.textContent).toBe(badge);
    expect(row.querySelector('.spin-icon')).not.toBeNull();
    expect(row.querySelector<HTMLElement>('.progress-bar')?.style.width).toBe(width);
    // Named the same in every row and described by its job's file name; a share not known yet is
    // announced as such, with no value.
    const bar = screen.getByRole('progressbar', { name: 'Processing progress', description: job.name });
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow')]).toEqual(['0', '100', now]);
    expect(screen.queryByText(/chunks$/)?.textContent ?? null).toBe(counter);
    expect(row.querySelector('.result-panel')).toBeNull();
  });

  it('describes the bar by its file name whatever characters the job id holds', () => {
    render(
      <>
        <JobRow job={makeJob({ id: 'a b', name: 'first.wav', status: 'processing' })} />
        <JobRow job={makeJob({ id: 'a_20_b', name: 'second.wav', status: 'processing' })} />
      </>,
    );
    for (const name of ['first.wav', 'second.wav']) {
      expect(screen.getByRole('progressbar', { name: 'Processing progress', description: name })).toBeTruthy();
    }
  });

  it('reads the meta line: size, kind as received, outputs', () => {
    renderRow(makeJob({ size: 1536, source_kind: 'audio', generate_mp3: true, generate_txt: true }));
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    expect(screen.getByText('audio')).toBeTruthy();
    expect(screen.getByText('MP3 + TXT')).toBeTruthy();
  });

  it('shows a play document for videos and a headphones document otherwise', () => {
    expect(renderRow(makeJob({ source_kind: 'video' })).querySelector('.job-icon .lucide-file-play')).not.toBeNull();
    cleanup();
    const other = renderRow(makeJob({ source_kind: 'something-else' }));
    expect(other.querySelector('.job-icon .lucide-file-headphone')).not.toBeNull();
    expect(screen.getByText('something-else')).toBeTruthy();
  });

  it('shows a completed MP3-only job with one output row and nothing to copy', () => {
    const row = renderRow(
      makeJob({ status: 'completed', generate_txt: false, chunks_completed: 1, chunks_count: 1, audio_path: '/out/a.mp3' }),
    );
    expect(row.querySelector('.hvx-badge')?.textContent).toBe('Done');
    expect(screen.getByText('1/1 chunks')).toBeTruthy();
    expect(row.querySelector('.progress-track')).toBeNull();
    expect([...row.querySelectorAll('.output-file strong')].map((e) => e.textContent)).toEqual(['MP3']);
    expect(row.querySelector('.transcript-area')).toBeNull();
    expect(screen.queryByText('Copy')).toBeNull();
    // Outside the shell the row shows only the kind and the path.
    expect(screen.queryByText('Open File')).toBeNull();
    expect(screen.getByTitle('/out/a.mp3').textContent).toBe('/out/a.mp3');
  });

  it('shows the TXT row but no transcript area for an empty transcript', () => {
    const row = renderRow(makeJob({ status: 'completed', transcript_path: '/out/a.txt', audio_path: '/out/a.mp3' }));
    expect([...row.querySelectorAll('.output-file strong')].map((e) => e.textContent)).toEqual(['TXT', 'MP3']);
    expect(row.querySelector('.transcript-area')).toBeNull();
  });

  it.each([
    [null, 'Transcription failed'],
    ['ffmpeg: '.padEnd(6000, 'x'), 'ffmpeg: '.padEnd(6000, 'x')],
  ])('a failed job shows its error or the fallback text', (error, text) => {
    const row = renderRow(makeJob({ status: 'failed', error }));
    expect(row.querySelector('.hvx-badge')?.textContent).toBe('Failed');
    expect(row.querySelector('.job-error')?.textContent).toBe(text);
    expect(row.querySelector('.progress-track')).toBeNull();
    expect(row.querySelector('.result-panel')).toBeNull();
  });

  it('copies the transcript and reads Copied for 3000 ms after the last copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const job = makeJob({ status: 'completed', transcript: 'hello world', transcript_path: '/out/a.txt' });
    renderRow(job);
    expect((screen.getByRole('textbox', { name: `Transcript of ${job.name}` }) as HTMLTextAreaElement).value).toBe('hello world');
    await act(async () => fireEvent.click(screen.getByText('Copy')));
    expect(writeText).toHaveBeenCalledWith('hello world');
    expect(screen.getByText('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    await act(async () => fireEvent.click(screen.getByText('Copied')));
    await act(async () => vi.advanceTimersByTime(2500));
    expect(screen.getByText('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(600));
    expect(screen.getByText('Copy')).toBeTruthy();
  });

  it('shows the clipboard error under the row and keeps Copy', async () => {
    vi.stubGlobal('navigator', {
      clipboard: { writeText: vi.fn().mockRejectedValue(new DOMException('Write permission denied.', 'NotAllowedError')) },
    });
    const row = renderRow(makeJob({ status: 'completed', transcript: 'hello' }));
    await act(async () => fireEvent.click(screen.getByText('Copy')));
    expect(row.querySelector('.result-action-error')?.textContent).toBe('Write permission denied.');
    expect(screen.getByText('Copy')).toBeTruthy();
  });

  it('opens and reveals outputs through the shell and shows its refusal under the row', async () => {
    const shell = new ShellStandIn({
      open_output_file: () => undefined,
      reveal_output_file: () => {
        throw 'Cannot find output file /out/a.txt';
      },
    });
    shell.install();
    const row = renderRow(makeJob({ status: 'completed', transcript_path: '/out/a.txt' }));
    await act(async () => fireEvent.click(screen.getByText('Open File')));
    expect(shell.invoked[0]).toEqual({ command: 'open_output_file', args: { path: '/out/a.txt' } });
    expect(row.querySelector('.result-action-error')).toBeNull();
    await act(async () => fireEvent.click(screen.getByText('Open Folder')));
    expect(shell.invoked[1]).toEqual({ command: 'reveal_output_file', args: { path: '/out/a.txt' } });
    expect(row.querySelector('.result-action-error')?.textContent).toBe('Cannot find output file /out/a.txt');
  });

  it('keeps a fault in drawing one row to that row, and draws the job again from its next record', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = makeJob({ name: 'before.wav' });
    const broken = makeJob({ name: 'broken.wav', status: 'completed', transcript: 'hello', audio_path: '/out/a.mp3' });
    const after = makeJob({ name: 'after.wav' });
    // A value the row cannot draw, as a fault anywhere in the row would be.
    const faulty = { ...broken, source_kind: { kind: 'audio' } as unknown as string };
    const rows = (list: TranscriptionJobOut[]) => list.map((job) => <JobRow key={job.id} job={job} />);
    const { container, rerender } = render(<>{rows([before, faulty, after])}</>);
    const shown = () => [...container.querySelectorAll('.job-row')].map((row) => row.textContent);
    expect(shown()).toEqual([expect.stringContaining('before.wav'), `broken.wav${ROW_FAULT}`, expect.stringContaining('after.wav')]);

    rerender(<>{rows([before, broken, after])}</>);
    expect(shown()[1]).toContain('Done');
    expect(container.querySelector<HTMLTextAreaElement>('.transcript-area')?.value).toBe('hello');
    vi.mocked(console.error).mockRestore();
  });
});
