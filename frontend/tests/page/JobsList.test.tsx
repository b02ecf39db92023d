import { act, cleanup, fireEvent, render, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { firstRowCount, JobsList } from '../../src/JobsList';
import type { TranscriptionJobOut } from '../../src/types';
import { makeJob } from './fixtures';

// The shell's window is 640 px high.
const WINDOW_HEIGHT = 640;

beforeEach(() => {
  vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(WINDOW_HEIGHT);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const names = (container: HTMLElement) => [...container.querySelectorAll('.job-row h2')].map((heading) => heading.textContent);
const fullRows = (container: HTMLElement) => container.querySelectorAll('.job-row .job-main').length;
const lastRow = (container: HTMLElement) => [...container.querySelectorAll('.job-row')].at(-1);

function jobs(count: number): TranscriptionJobOut[] {
  return Array.from({ length: count }, (_, n) =>
    makeJob({ status: 'completed', chunks_completed: 1, chunks_count: 1, transcript: `words of ${n}` }),
  );
}

const queued = (count: number) => Array.from({ length: count }, () => makeJob({ status: 'queued' }));

describe('firstRowCount', () => {
  it.each([
    ['finished rows with a transcript', jobs(40), 2],
    ['queued rows', queued(40), 7],
    ['one finished row with a transcript, then queued rows', [...jobs(1), ...queued(40)], 5],
    ['a list shorter than the window', queued(3), 3],
  ])('fills a 640 px window with %s', (_, list, count) => {
    expect(firstRowCount(list, WINDOW_HEIGHT)).toBe(count);
  });
});

describe('JobsList', () => {
  it('draws a list no longer than its first screen in full at once', () => {
    const shortList = jobs(2);
    const { container } = render(<JobsList jobs={shortList} />);
    expect(names(container)).toEqual(shortList.map((job) => job.name));
    expect(fullRows(container)).toBe(2);
  });

  it('puts every row of a long list in the document, in order and with its texts, then draws them all in full', async () => {
    const list = jobs(40);
    const { container } = render(<JobsList jobs={list} />);
    expect(fullRows(container)).toBe(2);

    await waitFor(() => expect(names(container)).toEqual(list.map((job) => job.name)), { timeout: 10_000 });
    expect(lastRow(container)?.textContent).toContain('words of 39');
    await waitFor(() => expect(fullRows(container)).toBe(40), { timeout: 20_000 });
    expect(container.querySelectorAll('textarea.transcript-area')).toHaveLength(40);
  }, 30_000);

  it('marks the chunks that hold the rows filling the window at first, wherever the chunks begin', async () => {
    // The top chunk holds the three newest rows, so the seven that fill the window reach into the next.
    const list = queued(203);
    const { container } = render(<JobsList jobs={list} />);
    const marked = () => [...container.querySelectorAll('.jobs-chunk')].map((chunk) => chunk.hasAttribute('data-first-screen'));
    expect(marked()).toEqual([true, true]);
    await waitFor(() => expect(names(container)).toHaveLength(203), { timeout: 10_000 });
    expect(marked()).toEqual([true, true, false]);
  }, 30_000);

  it('keeps every row, with its elements, when newer jobs join the top', async () => {
    // Across a chunk's edge: 150 rows fill one chunk and half of another.
    const list = jobs(150);
    const { container, rerender } = render(<JobsList jobs={list} />);
    await waitFor(() => expect(names(container)).toHaveLength(150), { timeout: 10_000 });
    const rows = [...container.querySelectorAll('.job-row')];

    const newer = [makeJob({ status: 'queued' }), ...list];
    act(() => rerender(<JobsList jobs={newer} />));
    expect(names(container)).toEqual(newer.map((job) => job.name));
    const after = [...container.querySelectorAll('.job-row')].slice(1);
    expect(after.filter((row, index) => row !== rows[index])).toEqual([]);
  }, 30_000);

  it('keeps every row shown, with its state and the focus, when a Start of many files joins the top', async () => {
    vi.stubGlobal('navigator', {
      clipboard: {
        writeText: (text: string) =>
          text === 'refused'
            ? Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'))
            : Promise.resolve(),
      },
    });
    const shown = ['copied', 'refused', 'focused', 'plain', 'oldest'].map((transcript) =>
      makeJob({ status: 'completed', chunks_completed: 1, chunks_count: 1, transcript }),
    );
    const { container, rerender } = render(<JobsList jobs={shown} />);
    await waitFor(() => expect(fullRows(container)).toBe(shown.length), { timeout: 10_000 });
    const rowOf = (job: TranscriptionJobOut) =>
      [...container.querySelectorAll<HTMLElement>('.job-row')].find((row) => row.querySelector('h2')?.textContent === job.name)!;
    const rows = shown.map(rowOf);
    await act(async () => fireEvent.click(within(rows[0]).getByText('Copy')));
    await act(async () => fireEvent.click(within(rows[1]).getByText('Copy')));
    const focused = within(rows[2]).getByRole('button', { name: 'Copy' });
    focused.focus();

    // Thirteen files, more than join the list at once.
    const started = [...queued(13), ...shown];
    act(() => rerender(<JobsList jobs={started} />));
    expect(shown.map(rowOf)).toEqual(rows);
    expect(within(rows[0]).getByRole('button', { name: 'Copied' })).toBeTruthy();
    expect(rows[1].querySelector('.result-action-error')?.textContent).toBe('Write permission denied.');
    expect(document.activeElement).toBe(focused);

    await waitFor(() => expect(names(container)).toEqual(started.map((job) => job.name)), { timeout: 10_000 });
    expect(shown.map(rowOf)).toEqual(rows);
    expect(within(rows[0]).getByRole('button', { name: 'Copied' })).toBeTruthy();
    expect(document.activeElement).toBe(focused);
  });
});
