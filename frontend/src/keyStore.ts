// The remembered OpenAI key: the desktop keyring inside the shell, local storage in a browser.
// Only the trimmed key is kept and a blank one never; every failure here is silent, because a key
// that is not remembered costs the user one paste, while an error banner would hide real failures.
import { isDesktopShell, shellKeyring } from './shell';

export const STORAGE_KEY = 'halvex-nembrel.openaiApiKey';

function webStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Keyring writes go out one after another, so a fast sequence of keystrokes cannot land out of order.
let keyringWrites: Promise<void> = Promise.resolve();

// The returned promise carries the write's own outcome; the queue itself never stops.
function queueKeyringWrite(write: () => Promise<void>): Promise<void> {
  const run = keyringWrites.then(write);
  keyringWrites = run.catch(() => undefined);
  return run;
}

export async function loadStoredKey(): Promise<string> {
  if (!isDesktopShell()) {
    try {
      return webStorage()?.getItem(STORAGE_KEY) ?? '';
    } catch {
      return '';
    }
  }
  const left = readLeftoverWebKey();
  if (left !== null) {
    // An earlier run kept the key in web storage: move it into the keyring once, and forget the
    // web copy only after the keyring holds it, so a failing keyring loses nothing.
    if (left) {
      try {
        await queueKeyringWrite(() => shellKeyring().store(left));
        webStorage()?.removeItem(STORAGE_KEY);
      } catch {
        // Kept in web storage; the next start tries again.
      }
      return left;
    }
    forgetWebKey();
  }
  try {
    return (await shellKeyring().load()) ?? '';
  } catch {
    return '';
  }
}

function readLeftoverWebKey(): string | null {
  try {
    const stored = webStorage()?.getItem(STORAGE_KEY);
    return stored == null ? null : stored.trim();
  } catch {
    return null;
  }
}

function forgetWebKey(): void {
  try {
    webStorage()?.removeItem(STORAGE_KEY);
  } catch {
    // Nothing to report.
  }
}

export function storeKey(typed: string): Promise<void> {
  const key = typed.trim();
  if (!key) return clearStoredKey();
  if (isDesktopShell()) return queueKeyringWrite(() => shellKeyring().store(key)).catch(() => undefined);
  try {
    webStorage()?.setItem(STORAGE_KEY, key);
  } catch {
    // Storage full or disabled: the key is simply not remembered.
  }
  return Promise.resolve();
}

export function clearStoredKey(): Promise<void> {
  if (isDesktopShell()) return queueKeyringWrite(() => shellKeyring().clear()).catch(() => undefined);
  try {
    webStorage()?.removeItem(STORAGE_KEY);
  } catch {
    // Nothing to report: see above.
  }
  return Promise.resolve();
}
