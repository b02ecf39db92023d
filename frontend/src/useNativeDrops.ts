// Inside the shell, files dropped anywhere on the window arrive as paths through its drag-and-drop
// events; the subscription lives as long as the screen.
import { useEffect, useRef } from 'react';
import { watchNativeDrops, type NativeDropHandlers } from './nativeDrops';
import { isDesktopShell } from './shell';

export function useNativeDrops(handlers: NativeDropHandlers): void {
  // The subscription is made once; it always calls the screen's latest handlers.
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });

  useEffect(() => {
    if (!isDesktopShell()) return undefined;
    return watchNativeDrops({
      onDragging: () => latest.current.onDragging(),
      onLeave: () => latest.current.onLeave(),
      onDrop: (paths, remote) => latest.current.onDrop(paths, remote),
    });
  }, []);
}
