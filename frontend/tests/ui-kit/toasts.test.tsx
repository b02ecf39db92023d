import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OverlayProvider, RootProvider, ToastProvider, useToast } from '../../ui-kit';
import type { ToastContextValue } from '../../ui-kit';

let toast: ToastContextValue;
function Capture() {
  toast = useToast()!;
  return null;
}

function mount(props: { maxVisible?: number } = {}) {
  return render(
    <OverlayProvider>
      <ToastProvider testId="toasts" {...props}>
        <Capture />
      </ToastProvider>
    </OverlayProvider>,
  );
}

const titles = () => [...document.querySelectorAll('.hvx-toast-title')].map((element) => element.textContent);
const stack = (position: string) => screen.queryByTestId(`toasts-${position}`);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('toast queue', () => {
  it('keeps the newest four per position, positions apart', () => {
    mount();
    act(() => {
      for (const n of [1, 2, 3, 4, 5]) toast.push(`bottom ${n}`);
      toast.push({ title: 'top', position: 'top-left' });
    });
    expect(titles()).toEqual(['top', 'bottom 2', 'bottom 3', 'bottom 4', 'bottom 5']);
    expect(stack('bottom-right')?.children).toHaveLength(4);
    expect(stack('top-left')?.children).toHaveLength(1);
    expect(stack('top-left')?.getAttribute('aria-live')).toBe('polite');
    expect(stack('top-left')?.getAttribute('aria-relevant')).toBe('additions text');
    expect(stack('top-left')?.style.zIndex).toBe('2147483000');
  });

  it.each([0, -1])('maxVisible %i removes the limit', (maxVisible) => {
    mount({ maxVisible });
    act(() => {
      for (const n of [1, 2, 3, 4, 5, 6]) toast.push(`t${n}`);
    });
    expect(titles()).toHaveLength(6);
  });

  it('a plain text is an info toast at the default position; error gives danger with role alert', () => {
    mount();
    let ids: number[] = [];
    act(() => {
      ids = [toast.push('Saved'), toast.error({ title: 'Broken', message: 'details' })];
    });
    expect(ids).toEqual([1, 2]);
    const [first, second] = document.querySelectorAll<HTMLElement>('.hvx-toast');
    expect([first.dataset.tone, first.dataset.position, first.getAttribute('role')]).toEqual(['info', 'bottom-right', 'status']);
    expect([second.dataset.tone, second.getAttribute('role')]).toEqual(['danger', 'alert']);
    expect(second.querySelector('.hvx-toast-message')?.textContent).toBe('details');
    expect(screen.getByTestId('toasts-1')).toBe(first);
  });

  it('closes after its duration and leaves the queue at the latest 5000 ms after dismissal', () => {
    mount();
    act(() => {
      toast.push('Bye');
    });
    const frame = document.querySelector('.hvx-toast-viewport') as HTMLElement;
    expect(frame.dataset.state).toBe('open');
    expect(frame.querySelector<HTMLElement>('.hvx-toast-progress')?.style.getPropertyValue('--hvx-toast-duration')).toBe('4200ms');
    act(() => vi.advanceTimersByTime(4199));
    expect(frame.dataset.state).toBe('open');
    act(() => vi.advanceTimersByTime(1));
    expect(frame.dataset.state).toBe('closing');
    act(() => vi.advanceTimersByTime(4999));
    expect(titles()).toEqual(['Bye']);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual([]);
  });

  it('leaves as soon as its exit animation ends', () => {
    mount();
    act(() => {
      toast.push({ title: 'Bye', duration: 0 });
    });
    const frame = document.querySelector('.hvx-toast-viewport') as HTMLElement;
    expect(frame.dataset.state).toBe('closing');
    fireEvent.animationEnd(frame.querySelector('.hvx-toast-progress') ?? frame, { animationName: 'hvxToastProgress' });
    expect(titles()).toEqual(['Bye']);
    fireEvent.animationEnd(frame, { animationName: 'hvxToastOut' });
    expect(titles()).toEqual([]);
  });

  it('pauses while hovered and closes with the remaining time after the pointer leaves', () => {
    mount();
    act(() => {
      toast.push('Hover me');
    });
    const element = document.querySelector('.hvx-toast') as HTMLElement;
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.pointerEnter(element);
    act(() => vi.advanceTimersByTime(10_000));
    expect(element.dataset.state).toBe('open');
    fireEvent.pointerLeave(element);
    act(() => vi.advanceTimersByTime(2199));
    expect(element.dataset.state).toBe('open');
    act(() => vi.advanceTimersByTime(1));
    expect(element.dataset.state).toBe('closing');
  });

  it('a push with the same dedupeKey keeps id and place and restarts timer and progress, also when closing', () => {
    mount();
    let ids: number[] = [];
    act(() => {
      ids.push(toast.push({ title: 'Upload 1', dedupeKey: 'up' }));
      ids.push(toast.push('Other'));
    });
    const progressBefore = document.querySelector('.hvx-toast-progress');
    act(() => vi.advanceTimersByTime(4200));
    expect(document.querySelector<HTMLElement>('.hvx-toast')!.dataset.state).toBe('closing');
    act(() => vi.advanceTimersByTime(3000));
    act(() => {
      ids.push(toast.push({ title: 'Upload 2', dedupeKey: 'up' }));
    });
    expect(ids).toEqual([1, 2, 1]);
    expect(titles()).toEqual(['Upload 2', 'Other']);
    const first = document.querySelector<HTMLElement>('.hvx-toast')!;
    expect(first.dataset.state).toBe('open');
    expect(document.querySelector('.hvx-toast-progress')).not.toBe(progressBefore);
    // The old removal timer is gone: past its 5000 ms the toast is still there, and closes on its new timer.
    act(() => vi.advanceTimersByTime(4199));
    expect(titles()).toEqual(['Upload 2']);
    expect(first.dataset.state).toBe('open');
    act(() => vi.advanceTimersByTime(1));
    expect(first.dataset.state).toBe('closing');
  });

  it('a toast with duration null stays and shows no progress bar; clicks dismiss unless not dismissible', () => {
    mount();
    act(() => {
      toast.push({ title: 'Sticky', duration: null });
      toast.push({ title: 'Fixed', duration: null, dismissible: false });
    });
    act(() => vi.advanceTimersByTime(60_000));
    expect(titles()).toEqual(['Sticky', 'Fixed']);
    expect(document.querySelector('.hvx-toast-progress')).toBeNull();
    const [sticky, fixed] = document.querySelectorAll<HTMLElement>('.hvx-toast');
    expect(fixed.hasAttribute('data-clickable')).toBe(false);
    fireEvent.click(fixed);
    fireEvent.click(sticky);
    expect([sticky.dataset.state, fixed.dataset.state]).toEqual(['closing', 'open']);
  });

  it('the action and close buttons act without the click reaching the toast', () => {
    const onAction = vi.fn();
    render(
      <RootProvider locale="en">
        <Capture />
      </RootProvider>,
    );
    act(() => {
      toast.warning({ title: 'Keep', duration: null, dismissible: false, action: { label: 'Undo', onClick: onAction, closeOnClick: false } });
      toast.push({ title: 'Close me', duration: null, closeButton: true, progressColor: 'red' });
    });
    const action = screen.getByRole('button', { name: 'Undo' });
    expect(action.className).toContain('hvx-toast-action');
    expect([action.dataset.size, action.dataset.variant, action.dataset.tone]).toEqual(['1', 'surface', 'warning']);
    fireEvent.click(action);
    expect(onAction).toHaveBeenCalledTimes(1);
    const frames = document.querySelectorAll<HTMLElement>('.hvx-toast-viewport');
    expect(frames[0].dataset.state).toBe('open');
    expect(frames[1].style.getPropertyValue('--hvx-toast-progress-color')).toBe('red');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(frames[1].dataset.state).toBe('closing');
  });

  it('clear empties the queue and cancels every timer; unmounting does the same', () => {
    const view = mount();
    act(() => {
      toast.push('a');
      toast.push('b');
    });
    act(() => toast.clear());
    expect(titles()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    act(() => {
      toast.push('c');
    });
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps its operations while toasts come and go', () => {
    mount();
    const before = toast;
    act(() => {
      toast.push('x');
    });
    expect(toast).toBe(before);
  });
});
