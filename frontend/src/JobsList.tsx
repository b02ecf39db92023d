import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Box } from '../ui-kit';
import { createDeferredDrawing, type DeferredDrawing } from './deferredDrawing';
import { JobRow } from './JobRow';
import { runInSlices, SLICE_MS } from './slices';
import type { TranscriptionJobOut } from './types';

// Rows per chunk of the list (below).
export const CHUNK_ROWS = 100;
// A row's stand-in height before it is first laid out, and the list's gap (styles.css).
const ROW_PLACEHOLDER_PX = 120;
const GAP_PX = 12;
// Least heights of a row (styles.css and the kit's): any row holds its card, name, meta line and at
// most a bar or an error line; a finished row with a transcript also holds the transcript area
// (168px at least) and the Copy button. A narrower window only makes rows taller.
const SHORTEST_ROW_PX = 90;
const TRANSCRIPT_ROW_PX = 300;

// How many rows from the top to draw in full at once: enough to fill a window of `windowHeight`
// with rows of their least heights, and one more. Every full row drawn before the first screen
// delays it, while the rest follow in short tasks anyway.
export function firstRowCount(jobs: readonly TranscriptionJobOut[], windowHeight = window.innerHeight): number {
  let height = 0;
  let count = 0;
  for (const job of jobs) {
    if (height >= windowHeight) break;
    height += (job.status === 'completed' && job.transcript ? TRANSCRIPT_ROW_PX : SHORTEST_ROW_PX) + GAP_PX;
    count += 1;
  }
  return count + 1;
}

// Up to this many jobs more (a Start of several files) join the list at once; more arrive like a new list.
const FEW_MORE_JOBS = 12;
const FIRST_BATCH = 100;
// Every batch also compares the rows already in, so batches stay large even when a slow or busy
// machine makes one take longer than a slice.
const MIN_BATCH = 100;

// The next batch, sized to take about one slice, changing by at most half or double at a time.
function nextBatch(batch: number, elapsedMs: number): number {
  const scaled = (batch * SLICE_MS) / Math.max(elapsedMs, 1);
  return Math.round(Math.max(MIN_BATCH, batch / 2, Math.min(scaled, batch * 2)));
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
function chunksOf(jobs: readonly TranscriptionJobOut[], shown: number): Chunk[] {
  const chunks: Chunk[] = [];
  const last = jobs.length - 1;
  for (let index = 0; index < Math.min(shown, jobs.length); index += 1) {
    const key = Math.floor((last - index) / CHUNK_ROWS);
    if (chunks.at(-1)?.key !== key) chunks.push({ key, jobs: [] });
    chunks[chunks.length - 1].jobs.push(jobs[index]);
  }
  return chunks;
}

interface RowChunkProps {
  jobs: TranscriptionJobOut[];
  drawing: DeferredDrawing;
}

function RowChunkView({ jobs, drawing }: RowChunkProps) {
  const placeholder = jobs.length * ROW_PLACEHOLDER_PX + (jobs.length - 1) * GAP_PX;
  return (
    <div className="jobs-chunk" style={{ containIntrinsicBlockSize: `auto ${placeholder}px` }}>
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
    before.jobs.length === after.jobs.length &&
    before.jobs.every((job, index) => job === after.jobs[index]),
);

// The job list, one row per job in list order. A long list reaches the document in a few short
// tasks: the first rows drawn in full, then the others as outlines in batches sized to take about
// one slice each. Once every row is in, the outlines are drawn in full in the same way, those near
// the window first. A few jobs more join the list at once; many more arrive like a new list.
export function JobsList({ jobs }: { jobs: readonly TranscriptionJobOut[] }) {
  const [drawing] = useState(createDeferredDrawing);
  const [arrived, setArrived] = useState(() => {
    const first = firstRowCount(jobs);
    return jobs.length <= first ? Infinity : first;
  });
  const [known, setKnown] = useState(jobs.length);
  const count = useRef(jobs.length);

  if (jobs.length !== known) {
    setKnown(jobs.length);
    if (jobs.length - known > FEW_MORE_JOBS) setArrived(Math.min(arrived, known) + firstRowCount(jobs));
  }
  const arriving = arrived < jobs.length;

  useLayoutEffect(() => {
    count.current = jobs.length;
  });

  useEffect(() => {
    if (!arriving) return undefined;
    drawing.arrive(true);
    let shown = arrived;
    let batch = FIRST_BATCH;
    const stop = runInSlices(() => {
      const started = performance.now();
      shown += batch;
      const all = shown >= count.current;
      flushSync(() => setArrived(all ? Infinity : shown));
      batch = nextBatch(batch, performance.now() - started);
      return !all;
    });
    return () => {
      stop();
      drawing.arrive(false);
    };
    // Started once per arrival: `shown` carries on from where the first render stood.
  }, [arriving]);

  return (
    // Focusable from script only, so focus has somewhere to go when the entries Start took leave.
    <Box as="section" className="jobs-list" aria-label="Transcription jobs" tabIndex={-1}>
      {chunksOf(jobs, arrived).map((chunk) => (
        <RowChunk key={chunk.key} jobs={chunk.jobs} drawing={drawing} />
      ))}
    </Box>
  );
}
