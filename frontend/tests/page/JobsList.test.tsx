import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { firstRowCount, JobsList } from '../../src/JobsList';
import type { TranscriptionJobOut } from '../../src/types';
import { makeJob } from './fixtures';

afterEach(cleanup);

const names = (container: HTMLElement) => [...container.querySelectorAll('.job-row h2')].map((heading) => heading.textContent);
const fullRows = (container: HTMLElement) => container.querySelectorAll('.job-row .job-main').length;
const lastRow = (container: HTMLElement) => [...container.querySelectorAll('.job-row')].at(-1);

function jobs(count: number): TranscriptionJobOut[] {
  return Array.from({ length: count }, (_, n) =>
    makeJob({ status: 'completed', chunks_completed: 1, chunks_count: 1, transcript: `words of ${n}` }),
  );
}

describe('JobsList', () => {
  it('draws a short list in full at once', () => {
    const list = jobs(40);
    const shortList = list.slice(0, firstRowCount(list));
    const { container } = render(<JobsList jobs={shortList} />);
    expect(names(container)).toEqual(shortList.map((job) => job.name));
    expect(fullRows(container)).toBe(shortList.length);
  });

  it('puts every row of a long list in the document, in order and with its texts, then draws them all in full', async () => {
    const list = jobs(40);
    const { container } = render(<JobsList jobs={list} />);
    expect(fullRows(container)).toBe(firstRowCount(list));

    await waitFor(() => expect(names(container)).toEqual(list.map((job) => job.name)), { timeout: 10_000 });
    expect(lastRow(container)?.textContent).toContain('words of 39');
    await waitFor(() => expect(fullRows(container)).toBe(40), { timeout: 20_000 });
    expect(container.querySelectorAll('textarea.transcript-area')).toHaveLength(40);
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
});
