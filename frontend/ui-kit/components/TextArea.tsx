import { useLayoutEffect, useRef } from 'react';
import type { CSSProperties, Ref, TextareaHTMLAttributes } from 'react';
import { joinClassNames } from '../system/classNames';
import { flag } from '../system/render';
import { mergeRefs } from '../system/slot';
import { resolveSystemProps } from '../system/systemProps';
import type { SystemProps } from '../system/systemProps';

type TextareaAttributes = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'color' | 'wrap' | 'value'>;

export interface TextAreaProps extends TextareaAttributes, SystemProps {
  size?: 1 | 2 | 3 | 4;
  invalid?: boolean;
  autoResize?: boolean;
  value?: string | number;
  style?: CSSProperties;
  testId?: string;
  ref?: Ref<HTMLTextAreaElement>;
}

export function TextArea({
  size = 2,
  invalid = false,
  autoResize = false,
  value,
  className,
  style,
  testId,
  ref,
  children: _ignoredChildren,
  dangerouslySetInnerHTML: _ignoredMarkup,
  ...rest
}: TextAreaProps) {
  const { systemStyle, restProps } = resolveSystemProps(rest);
  const ownRef = useRef<HTMLTextAreaElement>(null);

  // Grow to the content before the browser paints, so the text never shows a scroll bar first.
  useLayoutEffect(() => {
    const element = ownRef.current;
    if (!autoResize || !element) return;
    element.style.height = 'auto';
    element.style.height = `${element.scrollHeight}px`;
  }, [autoResize, value]);

  const hasStyle = Object.keys(systemStyle).length > 0 || style !== undefined;
  return (
    <textarea
      {...restProps}
      className={joinClassNames('hvx-text-area', className)}
      data-size={String(size)}
      data-invalid={flag(invalid)}
      aria-invalid={invalid ? true : undefined}
      data-testid={testId}
      value={value}
      style={hasStyle ? { ...systemStyle, ...style } : undefined}
      ref={mergeRefs(ownRef, ref)}
    />
  );
}
