import { composite, parseColor, relativeLuminance, rgbText } from './color';
import type { Theme } from './createTheme';

export type CssVariables = Record<`--hvx-${string}`, string>;

// The order in which status and tone variables are written; the tone sets themselves keep theirs.
const TONE_VARIABLE_ORDER = ['primary', 'secondary', 'neutral', 'success', 'warning', 'danger', 'info'] as const;
const TONE_ROLES = ['base', 'text', 'surface', 'border', 'contrast'] as const;
// Fixed key lists, so overrides that bring keys of their own never add variables.
const SPACE_KEYS = ['px', 'xs', 'sm', 'md', 'lg', 'xl', 'xxl', 'section', 'page'] as const;
const BREAKPOINT_KEYS = ['compact', 'tablet', 'desktop', 'wide'] as const;
const Z_KEYS = ['sticky', 'dropdown', 'overlay', 'modal', 'toast'] as const;

function sectionOpaque(section: string, bg: string): string {
  const top = parseColor(section);
  const bottom = parseColor(bg);
  if (!top || !bottom) return section;
  return rgbText(composite(top, bottom));
}

// A light theme whose control colour is dark enough to read as a fill gets it; anything lighter than
// the 0.52 luminance threshold would only grey the field, so it stays transparent.
function controlBackground(mode: string, control: string, bg: string): string {
  if (mode !== 'light') return control;
  const top = parseColor(control);
  const bottom = parseColor(bg);
  if (!top || !bottom || top.a <= 0) return control;
  return relativeLuminance(composite(top, bottom)) < 0.52 ? 'transparent' : control;
}

function blurLength(blur: number | string | false): string {
  if (blur === false) return '0px';
  return typeof blur === 'number' ? `${blur}px` : blur;
}

/** The 153 style variables through which a theme reaches the page. */
export function buildCssVariables(theme: Theme): CssVariables {
  const { colors, shadows, radius, spacing, breakpoints, text, status, motion, zIndex, toast, scrollbar } = theme;
  const { states, density, components } = theme;
  const vars: Record<string, string | number> = {
    '--hvx-bg': colors.bg,
    '--hvx-panel': colors.panel,
    '--hvx-panel-2': colors.panelSoft,
    '--hvx-section-bg': colors.section,
    '--hvx-section-opaque-bg': sectionOpaque(colors.section, colors.bg),
    '--hvx-control-bg': controlBackground(theme.mode, colors.control, colors.bg),
    '--hvx-control-hover-bg': colors.controlHover,
    '--hvx-border': colors.border,
    '--hvx-border-strong': colors.borderStrong,
    '--hvx-text': colors.text,
    '--hvx-muted': colors.muted,
    '--hvx-soft': colors.primary.surface,
    '--hvx-soft-hover': colors.selected,
  };
  for (const name of TONE_VARIABLE_ORDER) {
    for (const role of TONE_ROLES) vars[`--hvx-${name}-${role}`] = colors[name][role];
  }
  Object.assign(vars, {
    '--hvx-selected-bg': colors.selected,
    '--hvx-disabled': colors.disabled,
    '--hvx-overlay-bg': colors.overlay,
    '--hvx-floating-bg': colors.floating,
    '--hvx-pad-bg': colors.pad,
    '--hvx-pad-hover-bg': colors.padHover,
    '--hvx-skeleton-shimmer': colors.skeletonShimmer,
    '--hvx-shadow-sm': shadows.sm,
    '--hvx-shadow-md': shadows.md,
    '--hvx-shadow-overlay': shadows.overlay,
    '--hvx-section-shadow': shadows.section,
    '--hvx-shadow-focus': shadows.focus,
    '--hvx-ring': colors.focusRing,
    '--hvx-radius': radius.lg,
    '--hvx-radius-sm': radius.md,
    '--hvx-radius-xl': radius.xl,
  });
  for (const key of SPACE_KEYS) vars[`--hvx-space-${key}`] = spacing[key];
  for (const key of BREAKPOINT_KEYS) vars[`--hvx-breakpoint-${key}`] = breakpoints[key];
  Object.assign(vars, {
    '--hvx-font-family': text.family,
    '--hvx-font-family-mono': text.mono,
    '--hvx-title-size': text.title,
    '--hvx-heading-size': text.heading,
    '--hvx-body-size': text.body,
    '--hvx-compact-size': text.compact,
    '--hvx-label-size': text.label,
    '--hvx-line-height': text.line,
    '--hvx-heading-line-height': text.headingLine,
    '--hvx-weight-regular': text.regular,
    '--hvx-weight-medium': text.medium,
    '--hvx-weight-bold': text.bold,
    '--hvx-letter-spacing': text.letterSpacing,
  });
  for (const name of TONE_VARIABLE_ORDER) {
    const entry = status[name];
    vars[`--hvx-status-${name}`] = entry.color;
    vars[`--hvx-status-${name}-text`] = entry.text;
    vars[`--hvx-status-${name}-soft`] = entry.soft;
    vars[`--hvx-status-${name}-border`] = entry.border;
  }
  Object.assign(vars, {
    '--hvx-motion-fast': motion.fast,
    '--hvx-motion-duration': motion.normal,
    '--hvx-motion-slow': motion.slow,
    '--hvx-motion-ease': motion.ease,
  });
  for (const key of Z_KEYS) vars[`--hvx-z-${key}`] = zIndex[key];
  Object.assign(vars, {
    '--hvx-toast-bg': toast.background,
    '--hvx-toast-blur': blurLength(toast.blur),
    '--hvx-toast-shadow': toast.shadow,
    '--hvx-toast-animation-duration': toast.animationDuration,
    '--hvx-toast-exit-duration': toast.exitDuration,
    '--hvx-toast-progress-height': toast.progressHeight,
    '--hvx-scrollbar-thumb': scrollbar.thumb,
    '--hvx-scrollbar-thumb-hover': scrollbar.thumbHover,
    '--hvx-scrollbar-track': scrollbar.track,
    '--hvx-state-hover-opacity': states.hoverOpacity,
    '--hvx-state-active-opacity': states.activeOpacity,
    '--hvx-state-disabled-opacity': states.disabledOpacity,
    '--hvx-state-loading-opacity': states.loadingOpacity,
    '--hvx-state-selected-opacity': states.selectedOpacity,
    '--hvx-state-focus-ring-width': states.focusRingWidth,
    '--hvx-density-compact-control': density.compactControl,
    '--hvx-density-regular-control': density.regularControl,
    '--hvx-density-spacious-control': density.spaciousControl,
    '--hvx-page-padding': density.pagePadding,
    '--hvx-section-gap': density.sectionGap,
    '--hvx-button-radius': components.buttonRadius,
    '--hvx-button-font-weight': components.buttonFontWeight,
    '--hvx-table-cell-padding-y': components.tableCellPaddingY,
    '--hvx-table-header-height': components.tableHeaderHeight,
    '--hvx-field-gap': components.fieldGap,
    '--hvx-modal-max-width': components.modalMaxWidth,
  });
  const written: CssVariables = {};
  for (const [name, value] of Object.entries(vars)) written[name as `--hvx-${string}`] = String(value);
  return written;
}
