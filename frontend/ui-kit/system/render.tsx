import { createElement } from 'react';
import type { CSSProperties, ElementType, HTMLAttributes, ReactElement, ReactNode, Ref } from 'react';
import { renderAsChild } from './slot';
import { splitSystemProps } from './systemProps';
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
  // Built in place, in the order the element shows them: the caller's other properties, the kit's
  // attributes, the class, the test id and the style.
  const own: Record<string, unknown> = {};
  const systemStyle = splitSystemProps(props, own);
  if (attributes) Object.assign(own, attributes);
  own.className = className;
  if (testId !== undefined) own['data-testid'] = testId;
  if (systemStyle || style) own.style = systemStyle && style ? { ...systemStyle, ...style } : (systemStyle ?? style);
  if (asChild) return renderAsChild(own, children, ref);
  own.ref = ref;
  return createElement(as, own, children);
}

/** "true" for a set flag, absent otherwise. */
export function flag(value: unknown): 'true' | undefined {
  return value ? 'true' : undefined;
}
