import { describe, expect, it } from 'vitest';
import { formatBytes, jobProgress, outputsText } from '../../src/format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [4 * 1024 ** 3, '4.0 GB'],
    [5000 * 1024 ** 3, '5000.0 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('jobProgress', () => {
  it.each([
    [0, 0, null],
    [1, -1, null],
    [3, 8, 38],
    [1, 3, 33],
    [1, 1, 100],
    [9, 8, 100],
  ])('%i of %i chunks gives %s', (done, count, progress) => {
    expect(jobProgress({ chunks_completed: done, chunks_count: count })).toBe(progress);
  });
});

describe('outputsText', () => {
  it.each([
    [true, true, 'MP3 + TXT'],
    [true, false, 'MP3'],
    [false, true, 'TXT'],
  ])('mp3 %s, txt %s reads %s', (mp3, txt, text) => {
    expect(outputsText({ generate_mp3: mp3, generate_txt: txt })).toBe(text);
  });
});
