import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearStoredKey, loadStoredKey, STORAGE_KEY, storeKey } from '../../src/keyStore';

interface Keyring {
  value: string | null;
  calls: string[];
  failing: boolean;
}

function installShell(keyring: Keyring) {
  const fail = () => Promise.reject('Secret Service is not available');
  window.__nembrelShell = {
    invoke: () => Promise.reject('not used'),
    listen: () => Promise.resolve(() => undefined),
    keyring: {
      load: () => (keyring.failing ? fail() : Promise.resolve(keyring.value)),
      store: (key) => {
        keyring.calls.push(`store ${key}`);
        if (keyring.failing) return fail();
        keyring.value = key;
        return Promise.resolve();
      },
      clear: () => {
        keyring.calls.push('clear');
        if (keyring.failing) return fail();
        keyring.value = null;
        return Promise.resolve();
      },
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__nembrelShell;
  localStorage.clear();
});

describe('the remembered key in a browser', () => {
  it('keeps the trimmed key in local storage and removes a blank one', async () => {
    await storeKey('  sk-browser  ');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('sk-browser');
    expect(await loadStoredKey()).toBe('sk-browser');
    await storeKey('   ');
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
    await storeKey('sk-again');
    await clearStoredKey();
    expect(await loadStoredKey()).toBe('');
  });
});

describe('the remembered key inside the shell', () => {
  it('keeps the key in the keyring, never in web storage', async () => {
    const keyring: Keyring = { value: null, calls: [], failing: false };
    installShell(keyring);
    await storeKey(' sk-desk ');
    expect(keyring.value).toBe('sk-desk');
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
    expect(await loadStoredKey()).toBe('sk-desk');
    await storeKey('  ');
    expect(keyring.value).toBeNull();
  });

  it('moves a key left in web storage into the keyring once', async () => {
    localStorage.setItem(STORAGE_KEY, 'sk-left-behind');
    const keyring: Keyring = { value: null, calls: [], failing: false };
    installShell(keyring);
    expect(await loadStoredKey()).toBe('sk-left-behind');
    expect(keyring.value).toBe('sk-left-behind');
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
    expect(await loadStoredKey()).toBe('sk-left-behind');
    expect(keyring.calls).toEqual(['store sk-left-behind']);
  });

  it('loses nothing and reports nothing when the keyring fails', async () => {
    localStorage.setItem(STORAGE_KEY, 'sk-left-behind');
    const keyring: Keyring = { value: null, calls: [], failing: true };
    installShell(keyring);
    expect(await loadStoredKey()).toBe('sk-left-behind');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('sk-left-behind');
    localStorage.clear();
    expect(await loadStoredKey()).toBe('');
    await expect(storeKey('sk-x')).resolves.toBeUndefined();
    await expect(clearStoredKey()).resolves.toBeUndefined();
  });

  it('hands every keystroke to the keyring at once, in the order typed, however slow it is', () => {
    // A keyring that has not answered yet: a change that waited for the one before would still be in
    // the page when the window closes, and the shell could not keep it.
    const sent: string[] = [];
    const never = new Promise<void>(() => undefined);
    window.__nembrelShell = {
      invoke: () => Promise.reject('not used'),
      listen: () => Promise.resolve(() => undefined),
      keyring: {
        load: () => never.then(() => null),
        store: (key) => {
          sent.push(`store ${key}`);
          return never;
        },
        clear: () => {
          sent.push('clear');
          return never;
        },
      },
    };
    void storeKey('s');
    void storeKey('sk');
    void clearStoredKey();
    void storeKey(' sk-last ');
    expect(sent).toEqual(['store s', 'store sk', 'clear', 'store sk-last']);
  });
});
