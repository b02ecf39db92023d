// The page's first step, taken while the rest of its script is still being run. It is main.tsx's first
// import, so it runs before React and the screen's modules, which take most of the script's start: the
// list request, the longest wait of the page's start, is then on its way that much sooner, and its
// answer is often in by the time the screen first draws.
import { resolveApiBase } from './api';
import { requestJobList } from './firstJobList';
import { isDesktopShell } from './shell';

function start(): Promise<void> {
  // Inside the shell nothing may be asked before the backend's address is known, so the list waits for
  // it; when the shell cannot tell it, nothing is asked and nothing is drawn.
  if (isDesktopShell()) return resolveApiBase().then(requestJobList);
  // Outside it the address is known already, and the request leaves in this very task: a promise's
  // callback would wait until the whole script has run.
  requestJobList();
  return Promise.resolve();
}

export const backendKnown = start();
