// Keeps the rows the user sees in place while rows above them change height: rows that stood in
// with an estimate are laid out as they near the window, and outlines are drawn in full. Engines
// with scroll anchoring do this themselves; for the others (WebKitGTK) the list does it here.
//
// The anchor is the first row that begins inside the window (so a row cut by the window's top may
// grow without moving the rows below it), held by its offset from the document's top,
// which scrolling leaves unchanged: when that offset changes, the rows above it changed, and the
// window scrolls by as much. Every scroll and every change of the list's size (a resize observer
// runs after layout and before the frame is painted, so the correction shows in the same frame)
// first puts the anchor back, then takes the row now at the top as the next anchor.
//
// A shift of a few pixels, such as a stand-in a little off its row's laid-out height, is left as it
// is: scrolling the window stops a smooth scroll of the wheel where it stands, which jolts the view
// by far more than such a shift.

// The largest shift left uncorrected.
const NUDGE_PX = 4;

export function hasScrollAnchoring(): boolean {
  return typeof CSS !== 'undefined' && CSS.supports('overflow-anchor', 'auto');
}

// The first of `elements` (in document order, top to bottom) whose `edge` is at or below the
// window's top.
function firstBelowTop(elements: HTMLCollection, edge: 'top' | 'bottom'): Element | undefined {
  let low = 0;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (elements[middle].getBoundingClientRect()[edge] >= 0) high = middle;
    else low = middle + 1;
  }
  return elements[low];
}

// The first row that begins inside the window, or else the one that covers it.
function anchorRow(list: HTMLElement): Element | undefined {
  const chunk = firstBelowTop(list.children, 'bottom');
  if (!chunk) return undefined;
  const row = firstBelowTop(chunk.children, 'top') ?? chunk.nextElementSibling?.firstElementChild ?? undefined;
  if (row && row.getBoundingClientRect().top < window.innerHeight) return row;
  return firstBelowTop(chunk.children, 'bottom');
}

/** Keeps the list's top row in place in engines without scroll anchoring; returns the undo. */
export function keepRowsInPlace(list: HTMLElement): () => void {
  if (hasScrollAnchoring()) return () => undefined;
  let anchor: { row: Element; offset: number } | undefined;

  const offsetOf = (row: Element) => row.getBoundingClientRect().top + window.scrollY;
  const hold = () => {
    if (anchor?.row.isConnected) {
      const moved = offsetOf(anchor.row) - anchor.offset;
      if (Math.abs(moved) > NUDGE_PX) window.scrollBy(0, moved);
    }
    anchor = undefined;
    // At the very top nothing is held, so jobs that join the list there show.
    if (window.scrollY <= 0) return;
    const row = anchorRow(list);
    if (row) anchor = { row, offset: offsetOf(row) };
  };

  const resized = new ResizeObserver(hold);
  resized.observe(list);
  window.addEventListener('scroll', hold, { passive: true });
  return () => {
    resized.disconnect();
    window.removeEventListener('scroll', hold);
  };
}
