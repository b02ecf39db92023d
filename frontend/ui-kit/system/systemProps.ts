import type { CSSProperties } from 'react';
import { resolveRadius, resolveSpace } from './scale';

export type Breakpoint = 'initial' | 'sm' | 'md' | 'lg' | 'xl';
export type Responsive<T> = T | Partial<Record<Breakpoint, T>>;
export type SpaceValue = number | string;

type Space = Responsive<SpaceValue>;

/** The short style properties every layout-capable component accepts. */
export interface SystemProps {
  m?: Space;
  mt?: Space;
  mr?: Space;
  mb?: Space;
  ml?: Space;
  mx?: Space;
  my?: Space;
  p?: Space;
  pt?: Space;
  pr?: Space;
  pb?: Space;
  pl?: Space;
  px?: Space;
  py?: Space;
  g?: Space;
  w?: Space;
  h?: Space;
  size?: Space;
  minW?: Space;
  minWidth?: Space;
  maxW?: Space;
  maxWidth?: Space;
  minH?: Space;
  minHeight?: Space;
  maxH?: Space;
  maxHeight?: Space;
  fs?: Space;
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

type StyleName = keyof CSSProperties;

// Properties resolved against the spacing scale and the style properties each one writes.
const SPACE_PROPS: Record<string, StyleName[]> = {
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
  w: ['width'],
  h: ['height'],
  size: ['width', 'height'],
  minW: ['minWidth'],
  minWidth: ['minWidth'],
  maxW: ['maxWidth'],
  maxWidth: ['maxWidth'],
  minH: ['minHeight'],
  minHeight: ['minHeight'],
  maxH: ['maxHeight'],
  maxHeight: ['maxHeight'],
  fs: ['fontSize'],
};

// Properties written as they are.
const PLAIN_PROPS: Record<string, StyleName> = {
  lh: 'lineHeight',
  fw: 'fontWeight',
  ta: 'textAlign',
  color: 'color',
  display: 'display',
  position: 'position',
  overflow: 'overflow',
  flex: 'flex',
  flexGrow: 'flexGrow',
  flexShrink: 'flexShrink',
  flexBasis: 'flexBasis',
  alignSelf: 'alignSelf',
  direction: 'flexDirection',
};

const ALIGN: Record<string, string> = {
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
};

const JUSTIFY: Record<string, string> = {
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
};

// Flags that write a fixed style when true.
const FLAG_PROPS: Record<string, CSSProperties> = {
  row: { flexDirection: 'row' },
  col: { flexDirection: 'column' },
  wrap: { flexWrap: 'wrap' },
  nowrap: { flexWrap: 'nowrap' },
  inline: { display: 'inline-flex' },
  truncate: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
};

const RESPONSIVE_CAPABLE = new Set([...Object.keys(SPACE_PROPS), 'lh']);
const STYLE_PROPS = new Set([
  ...RESPONSIVE_CAPABLE,
  ...Object.keys(PLAIN_PROPS),
  ...Object.keys(FLAG_PROPS),
  'a',
  'j',
  'r',
]);
const BREAKPOINTS: Breakpoint[] = ['initial', 'sm', 'md', 'lg', 'xl'];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export interface ResolvedSystemProps<Rest> {
  systemStyle: CSSProperties;
  restProps: Rest & { 'data-hvx-responsive'?: '' };
}

/** Splits the short style properties off `props` and turns them into inline style or responsive variables. */
export function resolveSystemProps<P extends object>(props: P): ResolvedSystemProps<Omit<P, keyof SystemProps>> {
  const entries = Object.entries(props);
  const responsive = entries.some(([name, value]) => RESPONSIVE_CAPABLE.has(name) && isRecord(value));
  const style: Record<string, unknown> = {};
  const rest: Record<string, unknown> = {};
  let wroteVariables = false;

  for (const [name, value] of entries) {
    if (!STYLE_PROPS.has(name)) {
      rest[name] = value;
      continue;
    }
    if (value === null || value === undefined) continue;
    const capable = RESPONSIVE_CAPABLE.has(name);
    if (responsive && capable && (isRecord(value) || typeof value === 'string' || typeof value === 'number')) {
      const byBreakpoint: Record<string, unknown> = isRecord(value) ? value : { initial: value };
      for (const key of BREAKPOINTS) {
        if (byBreakpoint[key] === undefined || byBreakpoint[key] === null) continue;
        const resolved = name === 'lh' ? byBreakpoint[key] : resolveSpace(byBreakpoint[key]);
        style[`--hvx-sp-${name}-${key}`] = String(resolved);
        wroteVariables = true;
      }
      continue;
    }
    if (name in SPACE_PROPS) {
      for (const styleName of SPACE_PROPS[name]) style[styleName] = resolveSpace(value);
    } else if (name in PLAIN_PROPS) {
      style[PLAIN_PROPS[name]] = value;
    } else if (name in FLAG_PROPS) {
      if (value === true) Object.assign(style, FLAG_PROPS[name]);
    } else if (name === 'a') {
      if (typeof value === 'string' && Object.hasOwn(ALIGN, value)) style.alignItems = ALIGN[value];
    } else if (name === 'j') {
      if (typeof value === 'string' && Object.hasOwn(JUSTIFY, value)) style.justifyContent = JUSTIFY[value];
    } else if (name === 'r') {
      style.borderRadius = resolveRadius(value);
    }
  }
  if (wroteVariables) rest['data-hvx-responsive'] = '';
  return { systemStyle: style as CSSProperties, restProps: rest as ResolvedSystemProps<Omit<P, keyof SystemProps>>['restProps'] };
}
