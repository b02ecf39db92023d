import { joinClassNames } from '../system/classNames';
import { renderKitElement } from '../system/render';
import type { BoxProps } from './Box';

export type FlexProps = BoxProps;

export function Flex({ as = 'div', asChild = false, className, children, ...rest }: FlexProps) {
  return renderKitElement(rest, { as, asChild, className: joinClassNames('hvx-flex', className), children });
}
