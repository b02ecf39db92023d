// Design tokens of Halvex UI: the groups both themes share and the colour groups of each mode.

export const radius = { sm: '4px', md: '6px', lg: '8px', xl: '12px', full: '999px' };

export const spacing = {
  px: '1px',
  xs: '4px',
  sm: '8px',
  md: '12px',
  lg: '16px',
  xl: '24px',
  xxl: '32px',
  section: '18px',
  page: '28px',
};

export const breakpoints = { compact: '560px', tablet: '720px', desktop: '1024px', wide: '1440px' };

export const text = {
  family:
    'var(--font-manrope, Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif)',
  mono: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", monospace',
  title: '22px',
  heading: '18px',
  body: '14px',
  compact: '13px',
  label: '12px',
  line: 1.45,
  headingLine: 1.18,
  regular: 450,
  medium: 650,
  bold: 760,
  letterSpacing: 0,
};

export const motion = {
  fast: '120ms',
  normal: '180ms',
  slow: '260ms',
  modalDuration: '380ms',
  modalAnimation: 'zoom-blur',
  modalOverlayColor: 'transparent',
  modalOverlayOpacity: 0,
  modalOverlayBlur: 10,
  ease: 'cubic-bezier(0.22, 1, 0.36, 1)',
  pressAnimation: 'soft',
};

export const density = {
  compactControl: '30px',
  regularControl: '36px',
  spaciousControl: '42px',
  pagePadding: '28px',
  sectionGap: '18px',
};

export const states = {
  hoverOpacity: 0.065,
  activeOpacity: 0.1,
  disabledOpacity: 0.56,
  loadingOpacity: 0.78,
  selectedOpacity: 0.15,
  focusRingWidth: '3px',
};

export const zIndex = { sticky: 20, dropdown: 50, overlay: 70, modal: 90, toast: 120 };

export const components = {
  buttonRadius: '6px',
  buttonFontWeight: 500,
  tableCellPaddingY: '8px',
  tableHeaderHeight: '38px',
  fieldGap: '6px',
  modalMaxWidth: '680px',
};

/** The seven tones that own a colour set. */
export const TONE_SETS = ['primary', 'secondary', 'neutral', 'success', 'warning', 'danger', 'info'] as const;
export type ToneSetName = (typeof TONE_SETS)[number];

export interface ToneColors {
  base: string;
  text: string;
  surface: string;
  border: string;
  contrast: string;
}

export interface StatusColors {
  color: string;
  text: string;
  soft: string;
  border: string;
}

export interface ThemeColors extends Record<ToneSetName, ToneColors> {
  bg: string;
  panel: string;
  panelSoft: string;
  section: string;
  control: string;
  controlHover: string;
  text: string;
  muted: string;
  border: string;
  borderStrong: string;
  selected: string;
  focusRing: string;
  disabled: string;
  overlay: string;
  floating: string;
  pad: string;
  padHover: string;
  skeletonShimmer: string;
}

export interface ThemeShadows {
  sm: string;
  md: string;
  overlay: string;
  section: string;
  focus: string;
}

export interface ToastTokens {
  background: string;
  blur: number | string | false;
  shadow: string;
  animationDuration: string;
  exitDuration: string;
  progressHeight: string;
}

export interface ScrollbarTokens {
  thumb: string;
  thumbHover: string;
  track: string;
}

function tone(base: string, textColor: string, surface: string, border: string, contrast: string): ToneColors {
  return { base, text: textColor, surface, border, contrast };
}

export const darkColors: ThemeColors = {
  bg: '#000000',
  panel: '#0c0c0f',
  panelSoft: '#222222',
  section: 'rgb(255 255 255 / 4%)',
  control: 'transparent',
  controlHover: '#ffffff12',
  text: '#eeeeee',
  muted: '#b4b4b4',
  border: '#ffffff1b',
  borderStrong: '#ffffff2c',
  selected: '#0077ff3a',
  focusRing: '0 0 0 3px #0075ff57',
  disabled: '#ffffff55',
  overlay: 'rgb(0 0 0 / 48%)',
  floating: '#0c0c0f',
  pad: '#ffffff09',
  padHover: '#ffffff12',
  skeletonShimmer: '#ffffff12',
  primary: tone('#0090ff', '#70b8ff', '#0077ff3a', '#2a91fe98', '#ffffff'),
  secondary: tone('#8d8d8d', '#eeeeee', '#ffffff09', '#ffffff1b', '#ffffff'),
  neutral: tone('#b4b4b4', '#eeeeee', '#ffffff09', '#ffffff1b', '#ffffff'),
  danger: tone('#e5484d', '#ff9592', '#ff173f2d', '#ff536184', '#ffffff'),
  success: tone('#30a46c', '#3dd68c', '#22ff991e', '#50fdac5e', '#ffffff'),
  warning: tone('#ffc53d', '#ffca16', '#fa820022', '#fd9b0051', '#202020'),
  info: tone('#0090ff', '#70b8ff', '#0077ff3a', '#2a91fe98', '#ffffff'),
};

export const lightColors: ThemeColors = {
  bg: '#ffffff',
  panel: '#ffffff',
  panelSoft: '#f9f9f9',
  section: 'rgb(15 23 42 / 3%)',
  control: 'transparent',
  controlHover: '#0000000f',
  text: '#202020',
  muted: '#646464',
  border: '#00000017',
  borderStrong: '#00000026',
  selected: '#008ff519',
  focusRing: '0 0 0 3px #009eff2a',
  disabled: '#00000044',
  overlay: 'rgb(15 23 42 / 36%)',
  floating: '#ffffff',
  pad: '#00000006',
  padHover: '#0000000f',
  skeletonShimmer: 'rgb(255 255 255 / 18%)',
  primary: tone('#0090ff', '#0d74ce', '#008ff519', '#0083eb71', '#ffffff'),
  secondary: tone('#8d8d8d', '#202020', '#00000006', '#00000017', '#ffffff'),
  neutral: tone('#6b7280', '#202020', '#00000006', '#00000017', '#ffffff'),
  danger: tone('#e5484d', '#ce2c31', '#f3000d14', '#df000356', '#ffffff'),
  success: tone('#30a46c', '#218358', '#00a43319', '#00914071', '#ffffff'),
  warning: tone('#ffc53d', '#ab6400', '#ffde003d', '#eab5008c', '#202020'),
  info: tone('#0090ff', '#0d74ce', '#008ff519', '#0083eb71', '#ffffff'),
};

/** The status group mirrors each tone set: colour, text, soft and border are its base, text, surface and border. */
export function statusFrom(colors: ThemeColors): Record<ToneSetName, StatusColors> {
  const status = {} as Record<ToneSetName, StatusColors>;
  for (const name of TONE_SETS) {
    const set = colors[name];
    status[name] = { color: set.base, text: set.text, soft: set.surface, border: set.border };
  }
  return status;
}

export const darkShadows: ThemeShadows = {
  sm: 'inset 0 -1px 1px 0 #ffffff12, inset 0 0 0 1px #ffffff12, inset 0 3px 4px 0 rgb(0 0 0 / 30%), inset 0 0 0 1px #ffffff1b',
  md: '0 0 0 1px #ffffff2c, 0 2px 3px -2px rgb(0 0 0 / 15%), 0 3px 8px -2px rgb(0 0 0 / 40%), 0 4px 12px -4px rgb(0 0 0 / 50%)',
  overlay: '0 24px 70px rgb(0 0 0 / 48%)',
  section: 'none',
  focus: '0 0 0 3px #0075ff57',
};

export const lightShadows: ThemeShadows = {
  sm: 'inset 0 0 0 1px #0000001f, inset 0 1.5px 2px 0 #00000006, inset 0 1.5px 2px 0 rgb(0 0 0 / 10%)',
  md: '0 0 0 1px #0000000f, 0 2px 3px -2px #0000000f, 0 3px 12px -4px rgb(0 0 0 / 10%), 0 4px 16px -8px rgb(0 0 0 / 10%)',
  overlay: '0 24px 70px rgb(15 23 42 / 22%)',
  section: '0 8px 26px rgb(15 23 42 / 8%)',
  focus: '0 0 0 3px #009eff2a',
};

export const darkToast: ToastTokens = {
  background: 'rgb(12 12 15 / 5%)',
  blur: 6,
  shadow: '0 16px 40px rgb(0 0 0 / 30%)',
  animationDuration: '420ms',
  exitDuration: '320ms',
  progressHeight: '2px',
};

export const lightToast: ToastTokens = {
  background: 'rgb(255 255 255 / 5%)',
  blur: 6,
  shadow: '0 16px 40px rgb(15 23 42 / 16%)',
  animationDuration: '420ms',
  exitDuration: '320ms',
  progressHeight: '2px',
};

export const darkScrollbar: ScrollbarTokens = {
  thumb: 'color-mix(in srgb, var(--hvx-bg) 96%, var(--hvx-text) 4%)',
  thumbHover: 'color-mix(in srgb, var(--hvx-bg) 93%, var(--hvx-text) 7%)',
  track: 'transparent',
};

export const lightScrollbar: ScrollbarTokens = {
  thumb: 'color-mix(in srgb, var(--hvx-bg) 95%, var(--hvx-text) 5%)',
  thumbHover: 'color-mix(in srgb, var(--hvx-bg) 92%, var(--hvx-text) 8%)',
  track: 'transparent',
};
