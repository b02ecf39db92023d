import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildCssVariables, createTheme } from '../../ui-kit';
import { TONE_SETS } from '../../ui-kit/theme/tokens';

const SHEET = readFileSync(path.join(__dirname, '../../ui-kit/styles/theme.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const ROLES = ['base', 'text', 'surface', 'border', 'contrast'];

// The --hvx- declarations of the one rule whose selector list begins with `selector`, white space folded.
function declarations(selector: string): Map<string, string> {
  const rules = [...SHEET.matchAll(/([^{}]+)\{([^{}]*)\}/g)].filter(
    ([, selectors]) => selectors.split(',')[0].trim() === selector,
  );
  if (rules.length !== 1) throw new Error(`${rules.length} rules begin with ${selector}`);
  const found = new Map<string, string>();
  for (const [, name, value] of rules[0][2].matchAll(/(--hvx-[\w-]+)\s*:\s*([^;]+);/g)) {
    found.set(name, value.replace(/\s+/g, ' ').trim());
  }
  return found;
}

// The variables each fixed block gives a theme's value, beside the tokens.
const COLOURS = [
  '--hvx-bg',
  '--hvx-panel',
  '--hvx-panel-2',
  '--hvx-section-bg',
  '--hvx-section-opaque-bg',
  '--hvx-control-bg',
  '--hvx-control-hover-bg',
  '--hvx-border',
  '--hvx-border-strong',
  '--hvx-text',
  '--hvx-muted',
  '--hvx-soft',
  '--hvx-soft-hover',
  ...TONE_SETS.flatMap((tone) => ROLES.map((role) => `--hvx-${tone}-${role}`)),
  '--hvx-section-shadow',
  '--hvx-pad-bg',
  '--hvx-pad-hover-bg',
  '--hvx-scrollbar-thumb',
  '--hvx-scrollbar-thumb-hover',
  '--hvx-scrollbar-track',
  '--hvx-skeleton-shimmer',
  '--hvx-shadow-sm',
  '--hvx-shadow-md',
  '--hvx-ring',
];
// Only the light block, which also serves every hvx-root, holds the shared scales.
const SCALES = /^--hvx-(radius|space|breakpoint|state)-|^--hvx-radius$/;

// Variables only the style sheet defines.
const SHEET_ONLY = { '--hvx-section-opacity': '100%', '--hvx-pad-opacity': '100%', '--hvx-pad-hover-opacity': '100%' };

// The palette is written twice, in the tokens and in the style sheet's fixed blocks; these keep them equal.
describe('the style sheet palette', () => {
  it.each([
    [
      'light',
      ":root[data-hvx-theme='light']",
      // The light block's own choices: a deeper success green, and a floating colour that follows the panel.
      { '--hvx-success-base': '#0f9f6e', '--hvx-floating-bg': 'var(--hvx-panel)', '--hvx-shadow-soft': '#0000001f' },
    ],
    ['dark', ":root[data-hvx-theme='dark']", { '--hvx-shadow-soft': '#0000007a' }],
  ] as const)('holds the %s theme tokens', (mode, selector, ownValues) => {
    const tokens = buildCssVariables(createTheme(mode)) as Record<string, string>;
    const names = [...COLOURS, ...(mode === 'light' ? Object.keys(tokens).filter((name) => SCALES.test(name)) : [])];
    const expected = { ...Object.fromEntries(names.map((name) => [name, tokens[name]])), ...SHEET_ONLY, ...ownValues };
    expect(Object.fromEntries(declarations(selector))).toEqual(expected);
  });

  it('finds no rule for a selector the sheet lacks', () => {
    expect(() => declarations(":root[data-hvx-theme='sepia']")).toThrow('0 rules');
  });
});
