// A stand-in for the browser's EventSource that records what the page opens and lets a test
// deliver named events and errors.
import type { TranscriptionJobOut } from '../../src/types';

export class StandInEventSource {
  static opened: StandInEventSource[] = [];

  readonly url: string;
  readonly withCredentials: boolean;
  closed = false;
  onerror: ((event: Event) => void) | null = null;
  private listeners = new Map<string, ((event: MessageEvent<string>) => void)[]>();

  constructor(url: string, init?: EventSourceInit) {
    this.url = url;
    this.withCredentials = init?.withCredentials ?? false;
    StandInEventSource.opened.push(this);
  }

  addEventListener(name: string, listener: (event: MessageEvent<string>) => void): void {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), listener]);
  }

  listenedEvents(): string[] {
    return [...this.listeners.keys()];
  }

  close(): void {
    this.closed = true;
  }

  emit(name: string, job: TranscriptionJobOut): void {
    const event = new MessageEvent<string>(name, { data: JSON.stringify({ event: name, job }) });
    for (const listener of this.listeners.get(name) ?? []) listener(event);
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  static open(): StandInEventSource[] {
    return StandInEventSource.opened.filter((source) => !source.closed);
  }

  static reset(): void {
    StandInEventSource.opened = [];
  }
}
