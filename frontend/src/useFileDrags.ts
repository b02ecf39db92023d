// Browser file drags on the whole window. A file dropped where the page does not take it would fall to
// the browser's default, which opens the file in place of the page and throws the pending list away;
// so file drags are handled on the document, wherever the pointer is. Drags that carry no files (text,
// links) are left alone.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface DragHighlight {
  // Files are being dragged over the window (or over the element that uses it).
  dragging: boolean;
  // The pointer entered one more element with files.
  enter: (target: EventTarget | null) => void;
  // Files are over the window.
  over: () => void;
  // The pointer left an element; the highlight goes once it has left them all.
  leave: (target: EventTarget | null) => void;
  // The drag left the window, or the files were dropped.
  clear: () => void;
}

// A highlight of a drag, shared by the browser's drags and the shell's native ones. It counts the
// elements the drag has entered and not yet left. An element that leaves the document meanwhile (a
// pending entry that Start took) never reports its leave, so it is counted out as soon as another
// leave comes. A drag the user cancels reports no leave at all in Chromium; the pointer moving
// again, which no drag lets it do, shows the drag has ended.
export function useDragHighlight(): DragHighlight {
  const [dragging, setDragging] = useState(false);
  const entered = useRef(new Set<EventTarget>());
  const over = useCallback(() => setDragging(true), []);
  const enter = useCallback((target: EventTarget | null) => {
    if (target) entered.current.add(target);
    setDragging(true);
  }, []);
  const leave = useCallback((target: EventTarget | null) => {
    const inside = entered.current;
    if (target) inside.delete(target);
    for (const element of inside) if (element instanceof Node && !element.isConnected) inside.delete(element);
    if (inside.size === 0) setDragging(false);
  }, []);
  const clear = useCallback(() => {
    entered.current.clear();
    setDragging(false);
  }, []);

  useEffect(() => {
    if (!dragging) return undefined;
    document.addEventListener('mousemove', clear);
    return () => document.removeEventListener('mousemove', clear);
  }, [dragging, clear]);

  return { dragging, enter, over, leave, clear };
}

export interface FileDragOptions {
  // Files are taken only while the screen has content; before that the drop zone takes them itself.
  enabled: boolean;
  highlight: DragHighlight;
  onFiles: (files: File[]) => void;
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function useFileDrags({ enabled, highlight, onFiles }: FileDragOptions): void {
  const latest = useRef({ enabled, highlight, onFiles });
  useEffect(() => {
    latest.current = { enabled, highlight, onFiles };
  });

  useEffect(() => {
    // Handlers on the document run after the page's own (React's sit on the root element), so a drag
    // the drop zone has already taken shows as `defaultPrevented`; its drop may even have drawn the
    // work panel by the time it bubbles here. Gives the drag's data when the screen takes it.
    const taken = (event: DragEvent): DataTransfer | null => {
      const data = event.dataTransfer;
      if (!data || event.defaultPrevented || !carriesFiles(event)) return null;
      if (latest.current.enabled) {
        event.preventDefault();
        return data;
      }
      if (event.type !== 'dragleave') {
        // Outside the drop zone of an empty screen the drop is refused, never left to the browser.
        event.preventDefault();
        data.dropEffect = 'none';
      }
      return null;
    };
    const onEnter = (event: DragEvent) => {
      const data = taken(event);
      if (!data) return;
      data.dropEffect = 'copy';
      latest.current.highlight.enter(event.target);
    };
    const onOver = (event: DragEvent) => {
      const data = taken(event);
      if (!data) return;
      data.dropEffect = 'copy';
      latest.current.highlight.over();
    };
    const onLeave = (event: DragEvent) => {
      if (taken(event)) latest.current.highlight.leave(event.target);
    };
    const onDrop = (event: DragEvent) => {
      const data = taken(event);
      if (!data) return;
      latest.current.highlight.clear();
      latest.current.onFiles(Array.from(data.files));
    };
    document.addEventListener('dragenter', onEnter);
    document.addEventListener('dragover', onOver);
    document.addEventListener('dragleave', onLeave);
    document.addEventListener('drop', onDrop);
    return () => {
      document.removeEventListener('dragenter', onEnter);
      document.removeEventListener('dragover', onOver);
      document.removeEventListener('dragleave', onLeave);
      document.removeEventListener('drop', onDrop);
    };
  }, []);
}
