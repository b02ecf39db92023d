import { X } from 'lucide-react';
import { useId, useRef, useState } from 'react';
import type { ChangeEvent, CSSProperties, InputHTMLAttributes, MouseEvent, ReactNode, Ref } from 'react';
import { useLocale } from '../locale/LocaleProvider';
import { joinClassNames } from '../system/classNames';
import { flag } from '../system/render';
import { mergeRefs } from '../system/slot';
import { resolveSystemProps } from '../system/systemProps';
import type { SystemProps } from '../system/systemProps';
import type { ControlSize } from './Button';

type InputAttributes = Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'value' | 'defaultValue' | 'color' | 'width' | 'height'>;

export interface TextFieldProps extends InputAttributes, SystemProps {
  size?: ControlSize;
  invalid?: boolean;
  fullWidth?: boolean;
  leftSlot?: ReactNode;
  rightSlot?: ReactNode;
  clearable?: boolean;
  onClear?: () => void;
  clearLabel?: string;
  value?: string | number;
  defaultValue?: string | number;
  style?: CSSProperties;
  testId?: string;
  ref?: Ref<HTMLInputElement>;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false;

export function TextField({
  size = 3,
  invalid = false,
  fullWidth = true,
  leftSlot,
  rightSlot,
  clearable = false,
  onClear,
  clearLabel,
  value,
  defaultValue,
  onChange,
  disabled,
  id,
  className,
  style,
  testId,
  ref,
  children: _ignoredChildren,
  dangerouslySetInnerHTML: _ignoredMarkup,
  ...rest
}: TextFieldProps) {
  const { systemStyle, restProps: inputProps } = resolveSystemProps(rest);
  const { copy } = useLocale();
  const generatedId = useId();
  const inputRef = useRef<HTMLInputElement>(null);
  const [ownValue, setOwnValue] = useState<string | number>(defaultValue ?? '');
  const controlled = value !== undefined;
  const current = controlled ? value : ownValue;
  const showClear = clearable && !disabled && String(current ?? '') !== '';

  const handleChange = (event: ChangeEvent<HTMLInputElement>) => {
    if (!controlled) setOwnValue(event.target.value);
    onChange?.(event);
  };

  const handleClear = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.stopPropagation();
    if (!controlled) setOwnValue('');
    inputRef.current?.focus();
    onClear?.();
  };

  const { 'data-hvx-responsive': responsive, ...forInput } = inputProps;
  const hasStyle = Object.keys(systemStyle).length > 0 || style !== undefined;
  return (
    <span
      className={joinClassNames('hvx-text-field', fullWidth && 'hvx-text-field-full', className)}
      data-size={String(size)}
      data-invalid={flag(invalid)}
      data-disabled={flag(disabled)}
      data-hvx-responsive={responsive}
      style={hasStyle ? { ...systemStyle, ...style } : undefined}
    >
      {present(leftSlot) && <span className="hvx-text-field-slot">{leftSlot}</span>}
      <input
        className="hvx-text-field-input"
        id={id ?? generatedId}
        data-testid={testId}
        value={current}
        disabled={disabled}
        aria-invalid={invalid ? true : undefined}
        onChange={handleChange}
        {...forInput}
        ref={mergeRefs(inputRef, ref)}
      />
      {showClear && (
        <button
          type="button"
          className="hvx-text-field-clear"
          aria-label={clearLabel ?? copy.common.clear}
          onClick={handleClear}
        >
          <X size={14} aria-hidden />
        </button>
      )}
      {present(rightSlot) && <span className="hvx-text-field-slot">{rightSlot}</span>}
    </span>
  );
}
