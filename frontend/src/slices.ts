// Long work cut into short tasks, so the page draws frames and answers input in between.

/** About how long one task of sliced work may run. */
export const SLICE_MS = 16;

/**
 * Runs `step` in one task after another, each a fresh task of its own, until it returns false; the
 * returned function stops it. A message channel, unlike a chain of timers, adds no waiting between
 * tasks.
 */
export function runInSlices(step: () => boolean): () => void {
  let stopped = false;
  const channel = typeof MessageChannel === 'undefined' ? undefined : new MessageChannel();
  const next = () => (channel ? channel.port2.postMessage(null) : setTimeout(run, 0));
  const run = () => {
    if (stopped) return;
    if (step()) next();
    else stop();
  };
  const stop = () => {
    stopped = true;
    channel?.port1.close();
  };
  if (channel) channel.port1.onmessage = run;
  next();
  return stop;
}
