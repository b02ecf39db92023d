import type { CSSProperties } from 'react';
import { resolveRadius, resolveSpace } from './scale';

export type Breakpoint = 'initial' | 'sm' | 'md' | 'lg' | 'xl';
export type Responsive<T> = T | Partial<Record<Breakpoint, T>>;
export type SpaceValue = number | string;

type Space = Responsive<SpaceValue>;
type StyleName = keyof CSSProperties;

/**
 * The properties resolved against the spacing scale, each with the styles it writes. This table is the
 * one list of them: their types, the resolver and the responsive style sheet (`responsiveRules`) all
 * come from it. Where two properties write one style, the later one here wins in that sheet, so `size`
 * comes before `w` and `h`, and each short name before its long one.
 */
export const SPACE_PROPS = {
  m: ['margin'],
  mt: ['marginTop'],
  mr: ['marginRight'],
  mb: ['marginBottom'],
  ml: ['marginLeft'],
  mx: ['marginInline'],
  my: ['marginBlock'],
  p: ['padding'],
  pt: ['paddingTop'],
  pr: ['paddingRight'],
  pb: ['paddingBottom'],
  pl: ['paddingLeft'],
  px: ['paddingInline'],
  py: ['paddingBlock'],
  g: ['gap'],
  size: ['width', 'height'],
  w: ['width'],
  h: ['height'],
  minW: ['minWidth'],
  minWidth: ['minWidth'],
  maxW: ['maxWidth'],
  maxWidth: ['maxWidth'],
  minH: ['minHeight'],
  minHeight: ['minHeight'],
  maxH: ['maxHeight'],
  maxHeight: ['maxHeight'],
  fs: ['fontSize'],
} as const satisfies Record<string, readonly StyleName[]>;

/** The one responsive-capable property that is used unchanged rather than resolved against the scale. */
export const LINE_HEIGHT_PROP = { lh: ['lineHeight'] } as const satisfies Record<string, readonly StyleName[]>;

export const BREAKPOINTS: readonly Breakpoint[] = ['initial', 'sm', 'md', 'lg', 'xl'];

type SpaceProps = { [Name in keyof typeof SPACE_PROPS]?: Space };

/** The short style properties every layout-capable component accepts. */
export interface SystemProps extends SpaceProps {
  lh?: Responsive<number | string>;
  fw?: CSSProperties['fontWeight'];
  ta?: CSSProperties['textAlign'];
  color?: CSSProperties['color'];
  display?: CSSProperties['display'];
  position?: CSSProperties['position'];
  overflow?: CSSProperties['overflow'];
  flex?: CSSProperties['flex'];
  flexGrow?: CSSProperties['flexGrow'];
  flexShrink?: CSSProperties['flexShrink'];
  flexBasis?: CSSProperties['flexBasis'];
  alignSelf?: CSSProperties['alignSelf'];
  direction?: CSSProperties['flexDirection'];
  a?: 'start' | 's' | 'center' | 'c' | 'end' | 'e' | 'stretch' | 'st' | 'baseline' | 'b' | (string & {});
  j?:
    | 'start'
    | 's'
    | 'center'
    | 'c'
    | 'end'
    | 'e'
    | 'between'
    | 'sb'
    | 'around'
    | 'sa'
    | 'evenly'
    | 'se'
    | (string & {});
  row?: boolean;
  col?: boolean;
  wrap?: boolean;
  nowrap?: boolean;
  inline?: boolean;
  r?: number | string;
  truncate?: boolean;
}

type Style = Record<string, unknown>;
type Writer = (style: Style, value: unknown) => void;

// Lookup tables without a prototype, so a property such as "toString" is never taken for one of ours.
function table<T>(entries: Record<string, T>): Record<string, T | undefined> {
  return Object.assign(Object.create(null) as Record<string, T | undefined>, entries);
}

function spaceWriter(styles: readonly StyleName[]): Writer {
  return (style, value) => {
    const resolved = resolveSpace(value);
    for (const name of styles) style[name] = resolved;
  };
}

function plainWriter(name: StyleName): Writer {
  return (style, value) => {
    style[name] = value;
  };
}

function flagWriter(styles: CSSProperties): Writer {
  return (style, value) => {
    if (value === true) Object.assign(style, styles);
  };
}

function keywordWriter(name: StyleName, keywords: Record<string, string | undefined>): Writer {
  return (style, value) => {
    const keyword = typeof value === 'string' ? keywords[value] : undefined;
    if (keyword !== undefined) style[name] = keyword;
  };
}

const ALIGN = table({
  start: 'flex-start',
  s: 'flex-start',
  center: 'center',
  c: 'center',
  end: 'flex-end',
  e: 'flex-end',
  stretch: 'stretch',
  st: 'stretch',
  baseline: 'baseline',
  b: 'baseline',
});

const JUSTIFY = table({
  start: 'flex-start',
  s: 'flex-start',
  center: 'center',
  c: 'center',
  end: 'flex-end',
  e: 'flex-end',
  between: 'space-between',
  sb: 'space-between',
  around: 'space-around',
  sa: 'space-around',
  evenly: 'space-evenly',
  se: 'space-evenly',
});

// Every style property and how it writes its style.
const WRITERS = table<Writer>({
  ...Object.fromEntries(Object.entries(SPACE_PROPS).map(([name, styles]) => [name, spaceWriter(styles)])),
  lh: plainWriter('lineHeight'),
  fw: plainWriter('fontWeight'),
  ta: plainWriter('textAlign'),
  color: plainWriter('color'),
  display: plainWriter('display'),
  position: plainWriter('position'),
  overflow: plainWriter('overflow'),
  flex: plainWriter('flex'),
  flexGrow: plainWriter('flexGrow'),
  flexShrink: plainWriter('flexShrink'),
  flexBasis: plainWriter('flexBasis'),
  alignSelf: plainWriter('alignSelf'),
  direction: plainWriter('flexDirection'),
  row: flagWriter({ flexDirection: 'row' }),
  col: flagWriter({ flexDirection: 'column' }),
  wrap: flagWriter({ flexWrap: 'wrap' }),
  nowrap: flagWriter({ flexWrap: 'nowrap' }),
  inline: flagWriter({ display: 'inline-flex' }),
  truncate: flagWriter({ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }),
  a: keywordWriter('alignItems', ALIGN),
  j: keywordWriter('justifyContent', JUSTIFY),
  r: (style, value) => {
    style.borderRadius = resolveRadius(value);
  },
});

const RESPONSIVE_CAPABLE = table<true>(
  Object.fromEntries([...Object.keys(SPACE_PROPS), ...Object.keys(LINE_HEIGHT_PROP)].map((name) => [name, true])),
);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function holdsResponsiveValue(props: Record<string, unknown>): boolean {
  for (const name in props) {
    if (RESPONSIVE_CAPABLE[name] && isRecord(props[name])) return true;
  }
  return false;
}

// Writes one variable per breakpoint that `value` names; true when it wrote any.
function writeVariables(style: Style, name: string, value: unknown): boolean {
  const byBreakpoint: Record<string, unknown> = isRecord(value) ? value : { initial: value };
  let wrote = false;
  for (const key of BREAKPOINTS) {
    const entry = byBreakpoint[key];
    if (entry === undefined || entry === null) continue;
    style[`--hvx-sp-${name}-${key}`] = String(name === 'lh' ? entry : resolveSpace(entry));
    wrote = true;
  }
  return wrote;
}

function isEmpty(style: Style): boolean {
  for (const _name in style) return false;
  return true;
}

/**
 * Copies every property of `props` that is not a style property into `rest` and returns the styles
 * the others write, or undefined when they write none. Kit components draw every element through
 * this one pass, so it makes no object it does not return.
 */
export function splitSystemProps(props: Record<string, unknown>, rest: Record<string, unknown>): Style | undefined {
  const responsive = holdsResponsiveValue(props);
  let style: Style | undefined;
  let wroteVariables = false;
  for (const name in props) {
    const value = props[name];
    const write = WRITERS[name];
    if (write === undefined) {
      rest[name] = value;
      continue;
    }
    if (value === null || value === undefined) continue;
    style ??= {};
    if (responsive && RESPONSIVE_CAPABLE[name] && (isRecord(value) || typeof value === 'string' || typeof value === 'number')) {
      if (writeVariables(style, name, value)) wroteVariables = true;
      continue;
    }
    write(style, value);
  }
  if (wroteVariables) rest['data-hvx-responsive'] = '';
  return style && !isEmpty(style) ? style : undefined;
}

export interface ResolvedSystemProps<Rest> {
  systemStyle: CSSProperties;
  restProps: Rest & { 'data-hvx-responsive'?: '' };
}

/** Splits the short style properties off `props` and turns them into inline style or responsive variables. */
export function resolveSystemProps<P extends object>(props: P): ResolvedSystemProps<Omit<P, keyof SystemProps>> {
  const rest: Record<string, unknown> = {};
  const style = splitSystemProps(props as Record<string, unknown>, rest) ?? {};
  return { systemStyle: style as CSSProperties, restProps: rest as ResolvedSystemProps<Omit<P, keyof SystemProps>>['restProps'] };
}
