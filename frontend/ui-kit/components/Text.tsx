import type { ElementType } from 'react';
import { joinClassNames } from '../system/classNames';
import { renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';
import { normalizeTone } from '../system/tones';
import type { ToneInput } from '../system/tones';

export interface TextProps extends CommonProps {
  as?: ElementType;
  tone?: ToneInput;
  asChild?: boolean;
}

// For text, "muted" is a colour of its own rather than the fallback tone.
function toneClass(tone: ToneInput | undefined): string | undefined {
  if (tone === undefined) return undefined;
  return tone === 'muted' ? 'hvx-text-muted' : `hvx-text-${normalizeTone(tone)}`;
}

export function Text({ as = 'span', tone, asChild = false, className, children, ...rest }: TextProps) {
  return renderKitElement(rest, {
    as,
    asChild,
    className: joinClassNames('hvx-text', toneClass(tone), className),
    children,
  });
}
