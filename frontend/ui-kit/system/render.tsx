import { createElement } from 'react';
import type { CSSProperties, ElementType, HTMLAttributes, ReactElement, ReactNode, Ref } from 'react';
import { renderAsChild } from './slot';
import { resolveSystemProps } from './systemProps';
import type { SystemProps } from './systemProps';

/** Properties every element-rendering component of the kit shares. */
export interface CommonProps<E extends HTMLElement = HTMLElement>
  extends Omit<HTMLAttributes<E>, 'color' | 'title'>,
    SystemProps {
  className?: string;
  style?: CSSProperties;
  testId?: string;
  title?: string;
  ref?: Ref<E>;
}

interface RenderOptions {
  as: ElementType;
  asChild?: boolean;
  className: string;
  attributes?: Record<string, unknown>;
  children?: ReactNode;
}

/**
 * Renders one kit element: style properties resolved into inline style under the caller's `style`, the
 * kit's attributes, and every other property passed on; or, with `asChild`, all of it merged into the child.
 */
export function renderKitElement(
  { style, testId, ref, ...props }: Omit<CommonProps, 'className' | 'children'>,
  { as, asChild, className, attributes, children }: RenderOptions,
): ReactElement | null {
  const { systemStyle, restProps } = resolveSystemProps(props);
  const hasStyle = Object.keys(systemStyle).length > 0 || style !== undefined;
  const own: Record<string, unknown> = {
    ...restProps,
    ...attributes,
    className,
    'data-testid': testId,
    style: hasStyle ? { ...systemStyle, ...style } : undefined,
  };
  if (asChild) return renderAsChild(own, children, ref);
  return createElement(as, { ...own, ref }, children);
}

/** "true" for a set flag, absent otherwise. */
export function flag(value: unknown): 'true' | undefined {
  return value ? 'true' : undefined;
}
