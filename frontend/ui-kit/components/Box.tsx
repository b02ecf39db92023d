import type { ElementType } from 'react';
import { joinClassNames } from '../system/classNames';
import { renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';

export interface BoxProps extends CommonProps {
  as?: ElementType;
  asChild?: boolean;
}

export function Box({ as = 'div', asChild = false, className, children, ...rest }: BoxProps) {
  return renderKitElement(rest, { as, asChild, className: joinClassNames('hvx-box', className), children });
}
