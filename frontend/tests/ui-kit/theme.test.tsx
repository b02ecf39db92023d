import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildCssVariables, createTheme, ThemeProvider, useTheme } from '../../ui-kit';
import type { ThemeContextValue } from '../../ui-kit';
import { parseColor } from '../../ui-kit/theme/color';

afterEach(cleanup);

function rootElement() {
  return document.querySelector('.hvx-root') as HTMLElement;
}

let captured: ThemeContextValue | undefined;
function Capture() {
  captured = useTheme();
  return null;
}

describe('theme variables', () => {
  it.each(['dark', 'light'] as const)('writes exactly 153 distinct --hvx- variables in %s mode', (mode) => {
    const names = Object.keys(buildCssVariables(createTheme(mode)));
    expect(names).toHaveLength(153);
    expect(new Set(names).size).toBe(153);
    expect(names.every((name) => name.startsWith('--hvx-'))).toBe(true);
  });

  it.each([
    ['dark', '--hvx-bg', '#000000'],
    ['light', '--hvx-bg', '#ffffff'],
    ['dark', '--hvx-section-opaque-bg', 'rgb(10 10 10)'],
    ['light', '--hvx-section-opaque-bg', 'rgb(248 248 249)'],
    ['dark', '--hvx-control-bg', 'transparent'],
    ['light', '--hvx-control-bg', 'transparent'],
    ['dark', '--hvx-toast-blur', '6px'],
    ['dark', '--hvx-z-toast', '120'],
    ['dark', '--hvx-button-font-weight', '500'],
    ['dark', '--hvx-radius', '8px'],
    ['dark', '--hvx-radius-sm', '6px'],
    ['dark', '--hvx-soft', '#0077ff3a'],
    ['light', '--hvx-soft-hover', '#008ff519'],
    ['light', '--hvx-status-success-text', '#218358'],
    ['dark', '--hvx-warning-contrast', '#202020'],
    ['dark', '--hvx-letter-spacing', '0'],
    ['dark', '--hvx-motion-duration', '180ms'],
    ['light', '--hvx-section-shadow', '0 8px 26px rgb(15 23 42 / 8%)'],
    ['dark', '--hvx-ring', '0 0 0 3px #0075ff57'],
  ] as const)('%s %s is %s', (mode, name, value) => {
    expect(buildCssVariables(createTheme(mode))[name]).toBe(value);
  });

  it('derives the section and control colours from overridden colours', () => {
    const dimControl = createTheme('light', { colors: { control: 'rgb(0 0 0 / 50%)', section: '#ff000080' } });
    const vars = buildCssVariables(dimControl);
    expect(vars['--hvx-control-bg']).toBe('transparent');
    // Eight-digit hex cannot be parsed, so the section colour passes unchanged.
    expect(vars['--hvx-section-opaque-bg']).toBe('#ff000080');

    const lightControl = buildCssVariables(createTheme('light', { colors: { control: 'rgba(240, 240, 240, 0.9)' } }));
    expect(lightControl['--hvx-control-bg']).toBe('rgba(240, 240, 240, 0.9)');
    expect(buildCssVariables(createTheme('dark', { toast: { blur: false } }))['--hvx-toast-blur']).toBe('0px');
  });

  it.each([
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    [' #FFF ', { r: 255, g: 255, b: 255, a: 1 }],
    ['#0c0c0f', { r: 12, g: 12, b: 15, a: 1 }],
    ['rgb(255 255 255 / 4%)', { r: 255, g: 255, b: 255, a: 0.04 }],
    ['rgba(300, -2, 10.4, 0.5)', { r: 255, g: 0, b: 10, a: 0.5 }],
    ['rgb(1 2 3 / 2)', { r: 1, g: 2, b: 3, a: 1 }],
    ['#ffffff12', null],
    ['hsl(0 0% 0%)', null],
    ['rgb(1 2)', null],
  ])('parses %j', (input, expected) => {
    expect(parseColor(input)).toEqual(expected);
  });
});

describe('createTheme', () => {
  it('merges overrides group by group and keeps the base mode', () => {
    const theme = createTheme('dark', {
      colors: { bg: '#111111', danger: { base: '#ff0000' } },
      status: { success: { text: '#00ff00' } },
      spacing: { md: '13px' },
      mode: 'light',
    } as never);
    expect(theme.mode).toBe('dark');
    expect(theme.colors.bg).toBe('#111111');
    expect(theme.colors.panel).toBe('#0c0c0f');
    expect(theme.colors.danger).toEqual({ ...createTheme('dark').colors.danger, base: '#ff0000' });
    expect(theme.status.success).toEqual({ ...createTheme('dark').status.success, text: '#00ff00' });
    expect(theme.spacing).toEqual({ ...createTheme('dark').spacing, md: '13px' });
    expect(Object.isFrozen(theme)).toBe(true);
  });

  it('uses the dark groups for any mode but light', () => {
    expect(createTheme('sepia' as never).colors.bg).toBe('#000000');
  });
});

describe('ThemeProvider', () => {
  it('writes the theme on its element and on the document root, and restores the root when it goes away', () => {
    const root = document.documentElement;
    root.setAttribute('data-hvx-theme', 'light');
    root.style.setProperty('--hvx-bg', 'pink');
    const view = render(<ThemeProvider mode="dark" testId="theme" />);
    const element = screen.getByTestId('theme');
    expect(element.className).toBe('hvx-root');
    expect(element.getAttribute('data-hvx-theme')).toBe('dark');
    expect(element.style.getPropertyValue('--hvx-bg')).toBe('#000000');
    expect(root.getAttribute('data-hvx-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--hvx-bg')).toBe('#000000');
    expect(root.style.getPropertyValue('--hvx-panel')).toBe('#0c0c0f');

    view.unmount();
    expect(root.getAttribute('data-hvx-theme')).toBe('light');
    expect(root.style.getPropertyValue('--hvx-bg')).toBe('pink');
    expect(root.style.getPropertyValue('--hvx-panel')).toBe('');
    root.removeAttribute('data-hvx-theme');
    root.style.removeProperty('--hvx-bg');
  });

  it('lets the caller style win; only --hvx- entries reach the document root', () => {
    render(<ThemeProvider style={{ '--hvx-bg': '#123456', color: 'red' } as React.CSSProperties} className="app" />);
    expect(rootElement().className).toBe('hvx-root app');
    expect(rootElement().style.getPropertyValue('--hvx-bg')).toBe('#123456');
    expect(rootElement().style.color).toBe('red');
    expect(document.documentElement.style.getPropertyValue('--hvx-bg')).toBe('#123456');
    expect(document.documentElement.style.color).toBe('');
  });

  it('rewrites the root on a mode change and leaves nothing behind afterwards', () => {
    const view = render(
      <ThemeProvider defaultMode="light">
        <Capture />
      </ThemeProvider>,
    );
    expect(document.documentElement.style.getPropertyValue('--hvx-bg')).toBe('#ffffff');
    act(() => captured!.toggleMode());
    expect(captured!.mode).toBe('dark');
    expect(rootElement().getAttribute('data-hvx-theme')).toBe('dark');
    expect(document.documentElement.style.getPropertyValue('--hvx-bg')).toBe('#000000');
    act(() => captured!.toggleMode());
    expect(captured!.mode).toBe('light');
    view.unmount();
    expect(document.documentElement.getAttribute('data-hvx-theme')).toBeNull();
    expect(document.documentElement.getAttribute('style') ?? '').toBe('');
  });

  it('in controlled mode only reports the new mode', () => {
    const onModeChange = vi.fn();
    render(
      <ThemeProvider mode="light" onModeChange={onModeChange}>
        <Capture />
      </ThemeProvider>,
    );
    act(() => captured!.toggleMode());
    expect(onModeChange).toHaveBeenCalledExactlyOnceWith('dark');
    expect(captured!.mode).toBe('light');
    expect(rootElement().getAttribute('data-hvx-theme')).toBe('light');
    act(() => captured!.setMode('light'));
    expect(onModeChange).toHaveBeenLastCalledWith('light');
  });

  it('offers the theme record and its 153 variables', () => {
    render(
      <ThemeProvider themeOverrides={{ colors: { primary: { base: '#ff00ff' } } }}>
        <Capture />
      </ThemeProvider>,
    );
    expect(captured!.theme.colors.primary.base).toBe('#ff00ff');
    expect(Object.keys(captured!.cssVariables)).toHaveLength(153);
    expect(rootElement().style.getPropertyValue('--hvx-primary-base')).toBe('#ff00ff');
  });

  it('offers no value outside a provider', () => {
    render(<Capture />);
    expect(captured).toBeUndefined();
  });
});
