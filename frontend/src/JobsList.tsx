import { memo, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Box } from '../ui-kit';
import { createDeferredDrawing, type DeferredDrawing } from './deferredDrawing';
import { JobRow } from './JobRow';
import { rowHeight } from './rowHeights';
import { keepRowsInPlace } from './scrollAnchor';
import { runInSlices, SLICE_MS } from './slices';
import type { TranscriptionJobOut } from './types';

// Rows per chunk of the list (below).
export const CHUNK_ROWS = 100;
// The list's gap (styles.css).
const GAP_PX = 12;

// How many rows from the top to draw in full at once: enough to fill a window of `windowHeight`.
// The list begins below the screen's header and a row is never shorter than its stand-in height, so
// these rows reach past the window's bottom. Every full row drawn before the first screen delays it,
// while the rest follow in short tasks anyway.
export function firstRowCount(jobs: readonly TranscriptionJobOut[], windowHeight = window.innerHeight): number {
  let height = 0;
  let count = 0;
  for (const job of jobs) {
    if (height >= windowHeight) break;
    height += rowHeight(job) + GAP_PX;
    count += 1;
  }
  return count;
}

// Up to this many jobs more (a Start of several files) join the list at once; more arrive like a new list.
const FEW_MORE_JOBS = 12;
// The first batch follows the first screen's frame at once and pays for compiling the outlines'
// code, about a millisecond a row: one row, so the frames and input after the first screen are not
// held back.
const FIRST_BATCH = 1;
// Every later batch also compares the rows already in, so batches stay large even when a slow or busy
// machine makes one take longer than a slice.
const MIN_BATCH = 100;

// The next batch, sized to take about one slice, changing by at most half or double at a time.
function nextBatch(batch: number, elapsedMs: number): number {
  const scaled = (batch * SLICE_MS) / Math.max(elapsedMs, 1);
  return Math.round(Math.max(MIN_BATCH, batch / 2, Math.min(scaled, batch * 2)));
}

// The rows of an arriving list that are not in the document yet: each job's place in line, and how
// many of the line have come in. Only jobs new to the list ever wait, so a row once shown stays in
// the document with its state, its focus and its place.
interface Arrival {
  line: ReadonlyMap<string, number>;
  inside: number;
}

// The first screen's rows come in at once; the other new jobs wait in list order, beside those
// still waiting from an earlier arrival.
function arrive(
  jobs: readonly TranscriptionJobOut[],
  isNew: (job: TranscriptionJobOut) => boolean,
  before: Arrival | null,
): Arrival | null {
  const first = firstRowCount(jobs);
  const line = new Map<string, number>();
  jobs.forEach((job, index) => {
    const waiting = isNew(job) ? index >= first : isWaiting(before, job.id);
    if (waiting) line.set(job.id, line.size);
  });
  return line.size > 0 ? { line, inside: 0 } : null;
}

function isWaiting(arrival: Arrival | null, id: string): boolean {
  if (!arrival) return false;
  const place = arrival.line.get(id);
  return place !== undefined && place >= arrival.inside;
}

function letIn(arrival: Arrival | null, count: number): Arrival | null {
  if (!arrival || arrival.inside + count >= arrival.line.size) return null;
  return { line: arrival.line, inside: arrival.inside + count };
}

interface Chunk {
  key: number;
  jobs: TranscriptionJobOut[];
}

// The list is laid out in chunks of rows, each of which skips its layout and painting while off
// screen (styles.css). A change to one row, or a batch of new ones, then lays out one chunk and the
// list's few chunks instead of every row: with thousands of rows side by side, each frame after a
// change spent more on laying the list out than on anything else. Chunks are counted from the end
// of the list, the oldest job, because new jobs join at the top: a row stays in its chunk as the
// list grows, so it keeps its state and its elements.
function chunksOf(jobs: readonly TranscriptionJobOut[], arrival: Arrival | null): Chunk[] {
  const chunks: Chunk[] = [];
  const last = jobs.length - 1;
  for (let index = 0; index < jobs.length; index += 1) {
    if (isWaiting(arrival, jobs[index].id)) continue;
    const key = Math.floor((last - index) / CHUNK_ROWS);
    if (chunks.at(-1)?.key !== key) chunks.push({ key, jobs: [] });
    chunks[chunks.length - 1].jobs.push(jobs[index]);
  }
  return chunks;
}

interface RowChunkProps {
  jobs: TranscriptionJobOut[];
  drawing: DeferredDrawing;
  // Whether the chunk holds one of the rows that filled the window when the list first showed.
  firstScreen: boolean;
}

function RowChunkView({ jobs, drawing, firstScreen }: RowChunkProps) {
  const placeholder = jobs.reduce((height, job) => height + rowHeight(job), (jobs.length - 1) * GAP_PX);
  return (
    <div
      className="jobs-chunk"
      data-first-screen={firstScreen || undefined}
      style={{ containIntrinsicBlockSize: `auto ${placeholder}px` }}
    >
      {jobs.map((job) => (
        <JobRow key={job.id} job={job} drawing={drawing} />
      ))}
    </div>
  );
}

// A chunk whose records are all unchanged need not even compare its rows.
const RowChunk = memo(
  RowChunkView,
  (before, after) =>
    before.drawing === after.drawing &&
    before.firstScreen === after.firstScreen &&
    before.jobs.length === after.jobs.length &&
    before.jobs.every((job, index) => job === after.jobs[index]),
);

// The job list, one row per job in list order. A long list reaches the document in a few short
// tasks: the first rows drawn in full, then the others as outlines in batches sized to take about
// one slice each. Once every row is in, the outlines are drawn in full in the same way, those near
// the window first. A few jobs more join the list at once; many more arrive like a new list, beside
// the rows already shown.
export function JobsList({ jobs }: { jobs: readonly TranscriptionJobOut[] }) {
  const [drawing] = useState(createDeferredDrawing);
  const [arrival, setArrival] = useState(() => arrive(jobs, () => true, null));
  // The list as it was when its length last changed: rows are never removed, so it holds the same
  // jobs as the list drawn last.
  const [known, setKnown] = useState(jobs);
  const listRef = useRef<HTMLElement>(null);

  if (jobs.length !== known.length) {
    setKnown(jobs);
    if (jobs.length - known.length > FEW_MORE_JOBS) {
      const held = new Set(known.map((job) => job.id));
      setArrival(arrive(jobs, (job) => !held.has(job.id), arrival));
    }
  }
  const chunks = chunksOf(jobs, arrival);
  // The chunks that hold the rows drawn when the list first shows, those that fill the window: they are
  // never skipped (styles.css), wherever the chunks' edges fall.
  const [firstScreen] = useState(() => new Set(chunks.map((chunk) => chunk.key)));
  const arriving = arrival !== null;

  useEffect(() => (listRef.current ? keepRowsInPlace(listRef.current) : undefined), []);

  useEffect(() => {
    if (!arriving) return undefined;
    drawing.arrive(true);
    let batch = FIRST_BATCH;
    const letInBatch = () => {
      const started = performance.now();
      const count = batch;
      let more = true;
      flushSync(() =>
        setArrival((current) => {
          const next = letIn(current, count);
          more = next !== null;
          return next;
        }),
      );
      batch = nextBatch(batch, performance.now() - started);
      return more;
    };
    // The batches begin after the frame that shows the rows already in, the first screen of a new
    // list, which would otherwise wait behind them.
    let stop: () => void = () => undefined;
    const frame = requestAnimationFrame(() => {
      stop = runInSlices(letInBatch);
    });
    return () => {
      cancelAnimationFrame(frame);
      stop();
      drawing.arrive(false);
    };
  }, [arriving, drawing]);

  return (
    // Focusable from script only, so focus has somewhere to go when the entries Start took leave.
    <Box as="section" className="jobs-list" aria-label="Transcription jobs" tabIndex={-1} ref={listRef}>
      {chunks.map((chunk) => (
        <RowChunk key={chunk.key} jobs={chunk.jobs} drawing={drawing} firstScreen={firstScreen.has(chunk.key)} />
      ))}
    </Box>
  );
}
