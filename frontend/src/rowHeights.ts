// How tall a job's row is before it is laid out, from what the row holds (styles.css and the kit's
// sizes, with every text on one line): what a long list stands in with for rows it skips, and how it
// knows how many rows fill the window. A longer name or error, or a narrower window, only makes a
// row taller.
import type { TranscriptionJobOut } from './types';

// The card's padding and border.
const CARD_PX = 34;
// The icon beside the name and the meta line.
const HEADING_PX = 42;
// The progress track and its margin.
const PROGRESS_PX = 16;
// One line of error text and its margin.
const ERROR_PX = 28;
// The result panel's margins.
const RESULT_PANEL_PX = 21;
const OUTPUT_FILE_PX = 56;
const OUTPUT_GAP_PX = 8;
// The transcript area and the Copy button below it.
const TRANSCRIPT_PX = 213;

/** The row's whole height, its card's padding and border included. */
export function rowHeight(job: TranscriptionJobOut): number {
  const base = CARD_PX + HEADING_PX;
  if (job.status === 'failed') return base + ERROR_PX;
  if (job.status !== 'completed') return base + PROGRESS_PX;
  const outputs = [job.transcript_path, job.audio_path].filter(Boolean).length;
  const paths = outputs * OUTPUT_FILE_PX + Math.max(outputs - 1, 0) * OUTPUT_GAP_PX;
  return base + RESULT_PANEL_PX + paths + (job.transcript ? TRANSCRIPT_PX : 0);
}

/** The height inside the row's card: what a stand-in size (contain-intrinsic-size) gives. */
export function rowContentHeight(job: TranscriptionJobOut): number {
  return rowHeight(job) - CARD_PX;
}
