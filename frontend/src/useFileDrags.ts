// Browser file drags on the whole window. A file dropped where the page does not take it would fall to
// the browser's default, which opens the file in place of the page and throws the pending list away;
// so file drags are handled on the document, wherever the pointer is. Drags that carry no files (text,
// links) are left alone.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface DragHighlight {
  // Files are being dragged over the window.
  dragging: boolean;
  // The pointer entered one more of the page's elements with files.
  enter: () => void;
  // Files are over the window.
  over: () => void;
  // The pointer left one of the page's elements; the highlight goes once it has left them all.
  leave: () => void;
  // The drag left the window, or the files were dropped.
  clear: () => void;
}

// The work panel's highlight, shared by the browser's drags and the shell's native ones.
export function useDragHighlight(): DragHighlight {
  const [dragging, setDragging] = useState(false);
  // Nesting depth of the page's own drag-enter events (not drawn).
  const depth = useRef(0);
  const over = useCallback(() => setDragging(true), []);
  const enter = useCallback(() => {
    depth.current += 1;
    setDragging(true);
  }, []);
  const leave = useCallback(() => {
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setDragging(false);
  }, []);
  const clear = useCallback(() => {
    depth.current = 0;
    setDragging(false);
  }, []);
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
      latest.current.highlight.enter();
    };
    const onOver = (event: DragEvent) => {
      const data = taken(event);
      if (!data) return;
      data.dropEffect = 'copy';
      latest.current.highlight.over();
    };
    const onLeave = (event: DragEvent) => {
      if (taken(event)) latest.current.highlight.leave();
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
