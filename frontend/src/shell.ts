// The one place that touches the desktop shell's script interface. Everything else asks
// `isDesktopShell()` and calls the wrappers below.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

interface NembrelShell {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
  keyring: {
    load(): Promise<string | null>;
    store(key: string): Promise<void>;
    clear(): Promise<void>;
  };
}

declare global {
  interface Window {
    __nembrelShell?: NembrelShell;
  }
}

// Asked afresh every time: the shell puts its interface on the window before the page's script runs,
// and tests add or remove it between calls.
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__nembrelShell != null;
}

function shell(): NembrelShell {
  const found = window.__nembrelShell;
  if (!found) throw new Error('The desktop shell is not available');
  return found;
}

export function invokeShell<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return shell().invoke(command, args) as Promise<T>;
}

export function listenShell<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  return shell().listen<T>(event, handler);
}

export function shellKeyring(): NembrelShell['keyring'] {
  return shell().keyring;
}
