import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildCssVariables, createTheme } from '../../ui-kit';
import { TONE_SETS } from '../../ui-kit/theme/tokens';

const SHEET = readFileSync(path.join(__dirname, '../../ui-kit/styles/theme.css'), 'utf8');
const ROLES = ['base', 'text', 'surface', 'border', 'contrast'];

// The --hvx- declarations of the rule whose selector list begins with `selector`, white space folded.
function declarations(selector: string): Map<string, string> {
  const start = SHEET.indexOf(selector);
  const body = SHEET.slice(SHEET.indexOf('{', start) + 1, SHEET.indexOf('}', start));
  const found = new Map<string, string>();
  for (const [, name, value] of body.matchAll(/(--hvx-[\w-]+)\s*:\s*([^;]+);/g)) {
    found.set(name, value.replace(/\s+/g, ' ').trim());
  }
  return found;
}

// The palette is written twice, in the tokens and in the style sheet's fixed blocks; these keep them equal.
describe('the style sheet palette', () => {
  it.each([
    // The light block's own choices: a deeper success green, and a floating colour that follows the panel.
    ['light', ":root[data-hvx-theme='light']", { '--hvx-success-base': '#0f9f6e', '--hvx-floating-bg': 'var(--hvx-panel)' }],
    ['dark', ":root[data-hvx-theme='dark']", {}],
  ] as const)('holds the %s theme tokens', (mode, selector, ownValues) => {
    const tokens = buildCssVariables(createTheme(mode)) as Record<string, string>;
    const sheet = declarations(selector);
    const expected = new Map([...sheet].map(([name, value]) => [name, name in tokens ? tokens[name] : value]));
    for (const [name, value] of Object.entries(ownValues)) expected.set(name, value);
    expect(Object.fromEntries(sheet)).toEqual(Object.fromEntries(expected));

    const tones = TONE_SETS.flatMap((tone) => ROLES.map((role) => `--hvx-${tone}-${role}`));
    expect([...tones, '--hvx-bg', '--hvx-text', '--hvx-border'].filter((name) => !sheet.has(name))).toEqual([]);
  });
});
