import type { ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';
import { normalizeTone } from '../system/tones';
import type { ToneInput } from '../system/tones';

export type BadgeVariant = 'soft' | 'solid' | 'outline' | 'surface';

export interface BadgeProps extends Omit<CommonProps<HTMLSpanElement>, 'size'> {
  tone?: ToneInput;
  size?: 1 | 2 | 3 | 4;
  v?: BadgeVariant;
  icon?: ReactNode;
}

export function Badge({ tone = 'neutral', size = 2, v = 'soft', icon, className, children, ...rest }: BadgeProps) {
  return renderKitElement(rest, {
    as: 'span',
    className: joinClassNames('hvx-badge', className),
    attributes: { 'data-tone': normalizeTone(tone), 'data-size': String(size), 'data-variant': v },
    children: (
      <>
        {icon !== undefined && icon !== null && <span className="hvx-badge-icon">{icon}</span>}
        {children}
      </>
    ),
  });
}
