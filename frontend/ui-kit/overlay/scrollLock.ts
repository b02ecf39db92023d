// Locking a document's scrolling while an overlay needs it; locks on one document nest.

interface LockRecord {
  count: number;
  scrollX: number;
  scrollY: number;
  body: Pick<CSSStyleDeclaration, 'overflow' | 'paddingRight' | 'position' | 'top' | 'left' | 'right' | 'width'>;
  ios: boolean;
}

export type ScrollLocks = Map<Document, LockRecord>;

const SAVED_STYLES = ['overflow', 'paddingRight', 'position', 'top', 'left', 'right', 'width'] as const;

// iOS ignores overflow hidden on the body; there the body is fixed in place instead.
function isIos(view: Window): boolean {
  const { userAgent, platform, maxTouchPoints } = view.navigator;
  return /iPad|iPhone|iPod/.test(userAgent) || (platform === 'MacIntel' && maxTouchPoints > 1);
}

/** Locks `doc`'s scrolling in `locks`; returns the function that releases this one lock. */
export function lockDocumentScroll(locks: ScrollLocks, doc: Document): () => void {
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    const record = locks.get(doc);
    if (!record) return;
    record.count -= 1;
    if (record.count > 0) return;
    locks.delete(doc);
    Object.assign(doc.body.style, record.body);
    if (record.ios) doc.defaultView?.scrollTo(record.scrollX, record.scrollY);
  };

  const existing = locks.get(doc);
  if (existing) {
    existing.count += 1;
    return release;
  }

  const view = doc.defaultView;
  const body = doc.body;
  const saved = {} as LockRecord['body'];
  for (const name of SAVED_STYLES) saved[name] = body.style[name];
  const scrollX = view?.scrollX ?? 0;
  const scrollY = view?.scrollY ?? 0;
  const clientWidth = doc.documentElement.clientWidth;
  const scrollbarWidth = view && clientWidth > 0 ? Math.max(0, view.innerWidth - clientWidth) : 0;
  const ios = view ? isIos(view) : false;

  if (ios) {
    Object.assign(body.style, { position: 'fixed', top: `${-scrollY}px`, left: `${-scrollX}px`, right: '0', width: '100%' });
  } else {
    body.style.overflow = 'hidden';
    if (scrollbarWidth > 0 && view) {
      const padding = parseFloat(view.getComputedStyle(body).paddingRight) || 0;
      body.style.paddingRight = `${padding + scrollbarWidth}px`;
    }
  }
  locks.set(doc, { count: 1, scrollX, scrollY, body: saved, ios });
  return release;
}
