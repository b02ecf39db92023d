import type { ElementType } from 'react';
import { joinClassNames } from '../system/classNames';
import { flag, renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';

export type CardVariant = 'surface' | 'classic' | 'soft' | 'ghost';

export interface CardProps extends Omit<CommonProps, 'size'> {
  as?: ElementType;
  size?: 1 | 2 | 3 | 4;
  v?: CardVariant;
  interactive?: boolean;
  asChild?: boolean;
}

export function Card({
  as = 'div',
  size = 2,
  v = 'ghost',
  interactive = false,
  asChild = false,
  className,
  children,
  ...rest
}: CardProps) {
  return renderKitElement(rest, {
    as,
    asChild,
    className: joinClassNames('hvx-card', className),
    attributes: { 'data-size': String(size), 'data-variant': v, 'data-interactive': flag(interactive) },
    children,
  });
}
