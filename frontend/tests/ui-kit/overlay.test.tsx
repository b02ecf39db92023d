import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OverlayProvider, Portal, RootProvider, useOverlay } from '../../ui-kit';
import type { OverlayContextValue } from '../../ui-kit';

afterEach(cleanup);

let overlay: OverlayContextValue;
function Capture() {
  overlay = useOverlay();
  return null;
}

describe('overlay layer', () => {
  it('renders portals into its own container inside the theme root', () => {
    render(
      <RootProvider testId="app">
        <Portal>
          <span data-testid="floating" />
        </Portal>
        <Capture />
      </RootProvider>,
    );
    const layer = screen.getByTestId('app-overlay-root');
    expect(layer.className).toBe('hvx-overlay-root');
    expect(layer.parentElement).toBe(screen.getByTestId('app'));
    expect(screen.getByTestId('floating').parentElement).toBe(layer);
    expect(overlay.portalReady).toBe(true);
    expect(overlay.zIndex).toEqual({ dropdown: 980, overlay: 1000, modal: 1000, toast: 2147483000 });
  });

  it('renders into the body when given an explicit empty container, and into a given element', () => {
    const target = document.createElement('section');
    document.body.append(target);
    render(
      <OverlayProvider container={null} zIndex={{ toast: 5 }}>
        <Portal>
          <span data-testid="in-body" />
        </Portal>
        <Portal container={target}>
          <span data-testid="in-target" />
        </Portal>
        <Capture />
      </OverlayProvider>,
    );
    expect(screen.getByTestId('in-body').parentElement).toBe(document.body);
    expect(screen.getByTestId('in-target').parentElement).toBe(target);
    expect(document.querySelector('.hvx-overlay-root')).toBeNull();
    expect([overlay.portalToBody, overlay.portalReady, overlay.zIndex.toast]).toEqual([true, true, 5]);
    target.remove();
  });

  it('fails outside an overlay provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Portal>x</Portal>)).toThrow('Halvex UI overlay components must be rendered inside OverlayProvider.');
    vi.restoreAllMocks();
  });
});

describe('scroll lock', () => {
  it('nests: the body comes back only after the last release', () => {
    const body = document.body;
    body.style.overflow = 'scroll';
    body.style.paddingRight = '3px';
    render(
      <OverlayProvider>
        <Capture />
      </OverlayProvider>,
    );
    let first = () => {};
    let second = () => {};
    act(() => {
      first = overlay.lockScroll();
      second = overlay.lockScroll(document);
    });
    expect(body.style.overflow).toBe('hidden');
    first();
    first();
    expect(body.style.overflow).toBe('hidden');
    second();
    expect(body.style.overflow).toBe('scroll');
    expect(body.style.paddingRight).toBe('3px');
    expect(overlay.manager.scrollLocks.size).toBe(0);
    body.removeAttribute('style');
  });
});
