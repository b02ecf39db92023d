// A stand-in for the desktop shell's script interface: commands answered by a table, events that a
// test can emit, and an in-memory keyring.
import type { ShellEvent } from '../../src/shell';

type Handler = (event: ShellEvent<unknown>) => void;
type Answer = (args: Record<string, unknown> | undefined) => unknown;

export class ShellStandIn {
  invoked: { command: string; args?: Record<string, unknown> }[] = [];
  handlers = new Map<string, Handler[]>();
  key: string | null = null;

  constructor(private answers: Record<string, Answer> = {}) {}

  install(): void {
    window.__nembrelShell = {
      invoke: async (command, args) => {
        this.invoked.push({ command, args });
        const answer = this.answers[command];
        if (!answer) throw `unknown command ${command}`;
        return answer(args);
      },
      listen: async <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
        const list = this.handlers.get(event) ?? [];
        list.push(handler as Handler);
        this.handlers.set(event, list);
        return () => this.handlers.set(event, (this.handlers.get(event) ?? []).filter((h) => h !== handler));
      },
      keyring: {
        load: async () => this.key,
        store: async (key) => {
          this.key = key;
        },
        clear: async () => {
          this.key = null;
        },
      },
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  commands(): string[] {
    return this.invoked.map((call) => call.command);
  }
}

export function removeShell(): void {
  delete window.__nembrelShell;
}
