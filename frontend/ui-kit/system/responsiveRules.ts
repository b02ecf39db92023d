// The responsive part of the kit's style sheet, derived from the list of responsive-capable properties.
import { breakpoints } from '../theme/tokens';
import { BREAKPOINTS, LINE_HEIGHT_PROP, SPACE_PROPS } from './systemProps';
import type { Breakpoint } from './systemProps';

const MIN_WIDTH: Record<Exclude<Breakpoint, 'initial'>, string> = {
  sm: breakpoints.compact,
  md: breakpoints.tablet,
  lg: breakpoints.desktop,
  xl: breakpoints.wide,
};

const HEADER = `/* Generated from SPACE_PROPS in ../system/systemProps.ts by ../system/responsiveRules.ts; do not edit.
   After a change there, run \`npx vitest run tests/ui-kit/responsiveRules.test.ts -u\` in frontend/ to write it
   again.

   Responsive style properties: each property a component was given as responsive variables takes the
   variable of the largest breakpoint reached, falling back to the smaller ones; properties that got no
   variable are left to the component's own rules. */
`;

function kebab(name: string): string {
  return name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
}

// Each style with the properties that feed it, in list order: the last one wins.
function feedersByStyle(): Map<string, string[]> {
  const feeders = new Map<string, string[]>();
  for (const [name, styles] of Object.entries({ ...SPACE_PROPS, ...LINE_HEIGHT_PROP })) {
    for (const style of styles) feeders.set(style, [...(feeders.get(style) ?? []), name]);
  }
  return feeders;
}

// The winning property's variables from `upTo` down to `initial`, then the next property's, nested as fallbacks.
function fallbackChain(names: string[], upTo: number): string {
  const variables = [...names].reverse().flatMap((name) =>
    BREAKPOINTS.slice(0, upTo + 1)
      .reverse()
      .map((key) => `--hvx-sp-${name}-${key}`),
  );
  return variables.reduceRight((inner, variable) => (inner ? `var(${variable}, ${inner})` : `var(${variable})`), '');
}

function rules(upTo: number, indent: string): string {
  return [...feedersByStyle()]
    .map(([style, names]) => {
      const selector = names.map((name) => `[data-hvx-responsive][style*="--hvx-sp-${name}-"]`).join(', ');
      return `${indent}${selector} {\n${indent}  ${kebab(style)}: ${fallbackChain(names, upTo)};\n${indent}}\n`;
    })
    .join('');
}

/** The style sheet that turns the responsive variables of `resolveSystemProps` into styles, breakpoint by breakpoint. */
export function responsiveStyleSheet(): string {
  const blocks = [rules(0, '')];
  BREAKPOINTS.slice(1).forEach((key, index) => {
    blocks.push(`@media (min-width: ${MIN_WIDTH[key as keyof typeof MIN_WIDTH]}) {\n${rules(index + 1, '  ')}}\n`);
  });
  return `${HEADER}\n${blocks.join('\n')}`;
}
