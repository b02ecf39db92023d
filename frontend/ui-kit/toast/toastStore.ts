// The toast queue: one ordered list for every position, each toast with its auto-close and removal timers.
import type { ReactNode } from 'react';

export const TOAST_POSITIONS = ['top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-center', 'bottom-right'] as const;
export type ToastPosition = (typeof TOAST_POSITIONS)[number];

export const DEFAULT_TOAST_DURATION = 4200;
export const DEFAULT_TOAST_POSITION: ToastPosition = 'bottom-right';
export const DEFAULT_MAX_VISIBLE = 4;
/** A dismissed toast leaves when its exit animation ends, and at the latest after this long. */
export const TOAST_REMOVAL_DELAY = 5000;

export interface ToastAction {
  label: ReactNode;
  onClick?: () => void;
  closeOnClick?: boolean;
}

export interface ToastOptions {
  title?: ReactNode;
  message?: ReactNode;
  tone?: string;
  position?: ToastPosition;
  /** Milliseconds; absent means the default, null keeps the toast until it is dismissed. */
  duration?: number | null;
  dedupeKey?: string;
  icon?: ReactNode | false;
  progressColor?: string;
  dismissible?: boolean;
  closeButton?: boolean;
  action?: ToastAction;
}

export interface ToastItem extends ToastOptions {
  id: number;
  tone: string;
  position: ToastPosition;
  createdAt: number;
  state: 'open' | 'closing';
  /** Changes with every push, so a toast pushed again restarts its progress bar. */
  pushSerial: number;
}

export interface QueueLimits {
  defaultPosition: ToastPosition;
  maxVisible: number;
}

type Timer = ReturnType<typeof setTimeout>;

export class ToastStore {
  private toasts: ToastItem[] = [];
  private readonly autoClose = new Map<number, Timer>();
  private readonly removal = new Map<number, Timer>();
  private readonly timing = new Map<number, { startedAt: number; remaining: number }>();
  private readonly listeners = new Set<() => void>();
  private nextId = 1;
  private pushes = 0;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): readonly ToastItem[] => this.toasts;

  push(input: ReactNode | ToastOptions, tone: string | undefined, limits: QueueLimits): number {
    const options: ToastOptions = isOptions(input) ? input : { title: input };
    const existing = options.dedupeKey === undefined ? undefined : this.toasts.find((t) => t.dedupeKey === options.dedupeKey);
    if (existing) this.cancel(this.removal, existing.id);
    this.pushes += 1;
    const item: ToastItem = {
      ...options,
      id: existing ? existing.id : this.nextId++,
      tone: tone ?? options.tone ?? 'info',
      position: isPosition(options.position) ? options.position : limits.defaultPosition,
      createdAt: Date.now(),
      state: 'open',
      pushSerial: this.pushes,
    };
    let next = existing ? this.toasts.map((t) => (t.id === item.id ? item : t)) : [...this.toasts, item];
    if (limits.maxVisible > 0) next = this.trim(next, limits.maxVisible);
    this.update(next);
    if (next.includes(item)) this.startTimer(item, false);
    return item.id;
  }

  dismiss(id: number): void {
    if (!this.toasts.some((t) => t.id === id)) return;
    this.cancel(this.autoClose, id);
    this.timing.delete(id);
    this.update(this.toasts.map((t) => (t.id === id ? { ...t, state: 'closing' as const } : t)));
    this.cancel(this.removal, id);
    this.removal.set(
      id,
      setTimeout(() => this.remove(id), TOAST_REMOVAL_DELAY),
    );
  }

  remove(id: number): void {
    this.forget(id);
    if (this.toasts.some((t) => t.id === id)) this.update(this.toasts.filter((t) => t.id !== id));
  }

  /** Stops the auto-close timer while the pointer is over the toast, keeping the time still to run. */
  pause(id: number): void {
    const timing = this.timing.get(id);
    if (!this.autoClose.has(id) || !timing) return;
    this.cancel(this.autoClose, id);
    timing.remaining = Math.max(0, timing.remaining - (Date.now() - timing.startedAt));
  }

  resume(id: number): void {
    const toast = this.toasts.find((t) => t.id === id);
    if (this.autoClose.has(id) || !toast || toast.state === 'closing' || !this.timing.has(id)) return;
    this.startTimer(toast, true);
  }

  clear(): void {
    for (const timer of [...this.autoClose.values(), ...this.removal.values()]) clearTimeout(timer);
    this.autoClose.clear();
    this.removal.clear();
    this.timing.clear();
    if (this.toasts.length > 0) this.update([]);
  }

  private startTimer(toast: ToastItem, resuming: boolean): void {
    this.cancel(this.autoClose, toast.id);
    if (toast.duration === null) {
      this.timing.delete(toast.id);
      return;
    }
    const time = resuming ? this.timing.get(toast.id)!.remaining : (toast.duration ?? DEFAULT_TOAST_DURATION);
    if (time <= 0) {
      this.dismiss(toast.id);
      return;
    }
    this.timing.set(toast.id, { startedAt: Date.now(), remaining: time });
    this.autoClose.set(
      toast.id,
      setTimeout(() => {
        this.autoClose.delete(toast.id);
        this.dismiss(toast.id);
      }, time),
    );
  }

  // Keeps each position's newest `max` toasts; the older ones leave at once, without an exit animation.
  private trim(list: ToastItem[], max: number): ToastItem[] {
    const keep = new Set<ToastItem>();
    for (const position of TOAST_POSITIONS) {
      list.filter((t) => t.position === position).slice(-max).forEach((t) => keep.add(t));
    }
    for (const toast of list) if (!keep.has(toast)) this.forget(toast.id);
    return list.filter((t) => keep.has(t));
  }

  private forget(id: number): void {
    this.cancel(this.autoClose, id);
    this.cancel(this.removal, id);
    this.timing.delete(id);
  }

  private cancel(timers: Map<number, Timer>, id: number): void {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
  }

  private update(next: ToastItem[]): void {
    this.toasts = next;
    this.listeners.forEach((listener) => listener());
  }
}

function isPosition(position: unknown): position is ToastPosition {
  return TOAST_POSITIONS.includes(position as ToastPosition);
}

function isOptions(input: ReactNode | ToastOptions): input is ToastOptions {
  return typeof input === 'object' && input !== null && !Array.isArray(input) && !('$$typeof' in input);
}
