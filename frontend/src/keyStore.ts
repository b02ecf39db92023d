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
        await shellKeyring().store(left);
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
  // Every change goes to the shell at once, without waiting for the keyring: the shell keeps them in
  // the order sent and holds its exit for the last, so the key in the field at a close is the one kept.
  if (isDesktopShell()) return shellKeyring().store(key).catch(() => undefined);
  try {
    webStorage()?.setItem(STORAGE_KEY, key);
  } catch {
    // Storage full or disabled: the key is simply not remembered.
  }
  return Promise.resolve();
}

export function clearStoredKey(): Promise<void> {
  if (isDesktopShell()) return shellKeyring().clear().catch(() => undefined);
  try {
    webStorage()?.removeItem(STORAGE_KEY);
  } catch {
    // Nothing to report: see above.
  }
  return Promise.resolve();
}
