import * as tokens from './tokens';
import type {
  ScrollbarTokens,
  StatusColors,
  ThemeColors,
  ThemeShadows,
  ToastTokens,
  ToneColors,
  ToneSetName,
} from './tokens';

export type ThemeMode = 'dark' | 'light';

export interface Theme {
  readonly mode: ThemeMode;
  readonly colors: ThemeColors;
  readonly shadows: ThemeShadows;
  readonly status: Record<ToneSetName, StatusColors>;
  readonly toast: ToastTokens;
  readonly scrollbar: ScrollbarTokens;
  readonly radius: typeof tokens.radius;
  readonly spacing: typeof tokens.spacing;
  readonly breakpoints: typeof tokens.breakpoints;
  readonly text: typeof tokens.text;
  readonly motion: typeof tokens.motion;
  readonly density: typeof tokens.density;
  readonly states: typeof tokens.states;
  readonly zIndex: typeof tokens.zIndex;
  readonly components: typeof tokens.components;
}

type Widen<T> = { [K in keyof T]?: T[K] extends number ? number | string : T[K] };

/** A partial theme: each group key by key, tone sets role by role; the mode stays the base's. */
export interface ThemeOverrides {
  colors?: Partial<Omit<ThemeColors, ToneSetName>> & { [K in ToneSetName]?: Partial<ToneColors> };
  status?: { [K in ToneSetName]?: Partial<StatusColors> };
  shadows?: Partial<ThemeShadows>;
  toast?: Partial<ToastTokens>;
  scrollbar?: Partial<ScrollbarTokens>;
  radius?: Widen<typeof tokens.radius>;
  spacing?: Widen<typeof tokens.spacing>;
  breakpoints?: Widen<typeof tokens.breakpoints>;
  text?: Widen<typeof tokens.text>;
  motion?: Widen<typeof tokens.motion>;
  density?: Widen<typeof tokens.density>;
  states?: Widen<typeof tokens.states>;
  zIndex?: Widen<typeof tokens.zIndex>;
  components?: Widen<typeof tokens.components>;
}

const KEYED_GROUPS = [
  'shadows',
  'toast',
  'scrollbar',
  'radius',
  'spacing',
  'breakpoints',
  'text',
  'motion',
  'density',
  'states',
  'zIndex',
  'components',
] as const;

function baseTheme(mode: ThemeMode): Theme {
  const light = mode === 'light';
  const colors = light ? tokens.lightColors : tokens.darkColors;
  return {
    mode,
    colors,
    shadows: light ? tokens.lightShadows : tokens.darkShadows,
    status: tokens.statusFrom(colors),
    toast: light ? tokens.lightToast : tokens.darkToast,
    scrollbar: light ? tokens.lightScrollbar : tokens.darkScrollbar,
    radius: tokens.radius,
    spacing: tokens.spacing,
    breakpoints: tokens.breakpoints,
    text: tokens.text,
    motion: tokens.motion,
    density: tokens.density,
    states: tokens.states,
    zIndex: tokens.zIndex,
    components: tokens.components,
  };
}

function mergeColors(base: ThemeColors, over: NonNullable<ThemeOverrides['colors']>): ThemeColors {
  const merged = { ...base, ...over } as ThemeColors;
  for (const name of tokens.TONE_SETS) {
    merged[name] = { ...base[name], ...over[name] };
  }
  return merged;
}

function mergeStatus(
  base: Theme['status'],
  over: NonNullable<ThemeOverrides['status']>,
): Theme['status'] {
  const merged = { ...base };
  for (const name of tokens.TONE_SETS) {
    merged[name] = { ...base[name], ...over[name] };
  }
  return merged;
}

/** Builds the theme of `mode` ("light", or dark for anything else) with `overrides` laid over it. */
export function createTheme(mode: ThemeMode, overrides?: ThemeOverrides): Theme {
  const base = baseTheme(mode === 'light' ? 'light' : 'dark');
  if (!overrides) return Object.freeze({ ...base, mode });
  const merged: Record<string, unknown> = { ...base, ...overrides };
  if (overrides.colors) merged.colors = mergeColors(base.colors, overrides.colors);
  if (overrides.status) merged.status = mergeStatus(base.status, overrides.status);
  for (const group of KEYED_GROUPS) {
    const over = overrides[group];
    if (over) merged[group] = { ...base[group], ...over };
  }
  merged.mode = mode;
  return Object.freeze(merged as unknown as Theme);
}
