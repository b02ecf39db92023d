// Rows that arrive as outlines and are drawn in full afterwards, one after another in short tasks.
import { flushSync } from 'react-dom';
import { runInSlices, SLICE_MS } from './slices';

export interface DeferredDrawing {
  /** True while a list is arriving: the rows mounted meanwhile start as outlines. */
  outlining(): boolean;
  /** Starts or ends an arrival; once it ends, the queued rows are drawn in order until none is left. */
  arrive(arriving: boolean): void;
  /** Puts `draw` at the end of the queue; the returned function takes it out again. */
  defer(draw: () => void): () => void;
}

export function createDeferredDrawing(): DeferredDrawing {
  // A set keeps the order rows were queued in and lets a row leave from anywhere.
  const queue = new Set<() => void>();
  let arriving = false;
  let stop: (() => void) | undefined;

  const drawSome = () => {
    const deadline = performance.now() + SLICE_MS;
    for (const draw of queue) {
      queue.delete(draw);
      // Rendered and committed at once, so each row's cost falls in this task and the next waits.
      flushSync(draw);
      if (performance.now() >= deadline) break;
    }
    const more = queue.size > 0;
    if (!more) stop = undefined;
    return more;
  };

  const drain = () => {
    if (!arriving && !stop && queue.size > 0) stop = runInSlices(drawSome);
  };

  return {
    outlining: () => arriving,
    arrive(value) {
      arriving = value;
      if (arriving) {
        stop?.();
        stop = undefined;
      } else {
        drain();
      }
    },
    defer(draw) {
      queue.add(draw);
      drain();
      return () => queue.delete(draw);
    },
  };
}
