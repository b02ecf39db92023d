import { Children, cloneElement, isValidElement } from 'react';
import type { ReactElement, ReactNode, Ref, RefCallback, SyntheticEvent } from 'react';
import { joinClassNames } from './classNames';

type AnyProps = Record<string, unknown>;
type Handler = (...args: unknown[]) => unknown;

const EVENT_HANDLER = /^on[A-Z]/;
const NATIVE_DISABLEABLE = new Set(['button', 'input', 'select', 'textarea', 'fieldset', 'optgroup', 'option']);

/** One reference holder that hands the node to every given holder. */
export function mergeRefs<T>(...refs: (Ref<T> | undefined)[]): RefCallback<T> {
  return (node) => {
    const cleanups: (() => void)[] = [];
    for (const ref of refs) {
      if (typeof ref === 'function') {
        const cleanup = ref(node);
        cleanups.push(typeof cleanup === 'function' ? cleanup : () => ref(null));
      } else if (ref) {
        ref.current = node;
        cleanups.push(() => {
          ref.current = null;
        });
      }
    }
    return () => cleanups.forEach((cleanup) => cleanup());
  };
}

function defaultPrevented(event: unknown): boolean {
  return typeof event === 'object' && event !== null && (event as SyntheticEvent).defaultPrevented === true;
}

function block(event: SyntheticEvent) {
  event.preventDefault();
  event.stopPropagation();
}

function mergeProps(own: AnyProps, child: AnyProps): AnyProps {
  const merged: AnyProps = { ...own, ...child };
  for (const name of Object.keys(child)) {
    const ownHandler = own[name];
    const childHandler = child[name];
    if (!EVENT_HANDLER.test(name) || typeof ownHandler !== 'function' || typeof childHandler !== 'function') continue;
    merged[name] = (...args: unknown[]) => {
      (childHandler as Handler)(...args);
      if (!defaultPrevented(args[0])) (ownHandler as Handler)(...args);
    };
  }
  return merged;
}

function isDisabled(props: AnyProps): boolean {
  return Boolean(props.disabled) || props['aria-disabled'] === true || props['aria-disabled'] === 'true';
}

// A disabled child must not act on a click, a press or the keys that activate it.
function applyDisabled(merged: AnyProps, native: boolean): void {
  merged['aria-disabled'] = true;
  merged.onClick = block;
  merged.onPointerDown = block;
  const previousKeyDown = merged.onKeyDown as Handler | undefined;
  merged.onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') block(event);
    else previousKeyDown?.(event);
  };
  if (native) merged.disabled = true;
  else delete merged.disabled;
}

/**
 * Renders `children`, which must be a single element, with the component's own properties merged in.
 * Anything else renders nothing.
 */
export function renderAsChild(own: AnyProps, children: ReactNode, ownRef?: Ref<unknown>): ReactElement | null {
  const onlyChild = Children.count(children) === 1 ? Children.toArray(children)[0] : undefined;
  if (!isValidElement(onlyChild)) return null;
  const child = onlyChild as ReactElement<AnyProps>;
  const childProps = child.props;
  const merged = mergeProps(own, childProps);
  const native = typeof child.type === 'string' && NATIVE_DISABLEABLE.has(child.type);
  if (isDisabled(own) || isDisabled(childProps)) applyDisabled(merged, native);
  // Only native controls know the attribute; a link or a div would just carry it.
  else if (!native) delete merged.disabled;
  merged.className = joinClassNames(own.className as string, childProps.className as string) || undefined;
  if (own.style || childProps.style) merged.style = { ...(own.style as object), ...(childProps.style as object) };
  merged.ref = mergeRefs(childProps.ref as Ref<unknown> | undefined, ownRef);
  return cloneElement(child, merged);
}
