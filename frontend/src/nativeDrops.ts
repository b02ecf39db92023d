// Files dropped on the shell's window arrive as paths through the shell's drag-and-drop events;
// the page's own drag events carry no files there.
import { listenShell } from './shell';

export interface NativeDropHandlers {
  onDragging: () => void;
  onLeave: () => void;
  // `remote`: the dropped files that have no local path (network locations), as the user reads them.
  onDrop: (paths: string[], remote: string[]) => void;
}

interface DropPayload {
  paths?: string[];
  remote?: string[];
}

// Subscribes to the four events and returns the function that ends the subscription. Ending it
// before every `listen` has answered still ends each one as it arrives.
export function watchNativeDrops(handlers: NativeDropHandlers): () => void {
  let ended = false;
  const unlisteners: (() => void)[] = [];
  const subscribe = <T>(event: string, handler: (payload: T) => void) => {
    listenShell<T>(event, ({ payload }) => {
      if (!ended) handler(payload);
    }).then(
      (unlisten) => {
        if (ended) unlisten();
        else unlisteners.push(unlisten);
      },
      () => undefined,
    );
  };
  subscribe<DropPayload>('drag-drop:enter', () => handlers.onDragging());
  subscribe<DropPayload>('drag-drop:over', () => handlers.onDragging());
  subscribe<unknown>('drag-drop:leave', () => handlers.onLeave());
  subscribe<DropPayload>('drag-drop:drop', (payload) => {
    handlers.onLeave();
    handlers.onDrop(payload?.paths ?? [], payload?.remote ?? []);
  });
  return () => {
    ended = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
