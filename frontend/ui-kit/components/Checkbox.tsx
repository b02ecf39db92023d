import { Check, Minus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent, InputHTMLAttributes, ReactNode, Ref } from 'react';
import { joinClassNames } from '../system/classNames';
import { flag } from '../system/render';
import { mergeRefs } from '../system/slot';

export type CheckedState = boolean | 'indeterminate';

export interface CheckboxProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, 'checked' | 'defaultChecked' | 'type' | 'children'> {
  label?: ReactNode;
  children?: ReactNode;
  checked?: CheckedState;
  defaultChecked?: CheckedState;
  onCheckedChange?: (checked: boolean) => void;
  testId?: string;
  ref?: Ref<HTMLInputElement>;
}

export function Checkbox({
  label,
  children,
  checked,
  defaultChecked = false,
  disabled,
  onChange,
  onCheckedChange,
  className,
  testId,
  ref,
  dangerouslySetInnerHTML: _ignoredMarkup,
  ...inputProps
}: CheckboxProps) {
  const [ownState, setOwnState] = useState<CheckedState>(defaultChecked);
  const controlled = checked !== undefined;
  const state = controlled ? checked : ownState;
  const inputRef = useRef<HTMLInputElement>(null);

  // The indeterminate look exists only as a DOM property, never as markup.
  useEffect(() => {
    if (inputRef.current) inputRef.current.indeterminate = state === 'indeterminate';
  }, [state]);

  const handleChange = (event: ChangeEvent<HTMLInputElement>) => {
    if (!controlled) setOwnState(event.target.checked);
    onChange?.(event);
    onCheckedChange?.(event.target.checked);
  };

  const text = label ?? children;
  return (
    <label
      className={joinClassNames('hvx-checkbox', className)}
      data-checked={flag(state === true)}
      data-indeterminate={flag(state === 'indeterminate')}
      data-disabled={flag(disabled)}
      data-testid={testId}
    >
      <input
        {...inputProps}
        ref={mergeRefs(inputRef, ref)}
        type="checkbox"
        checked={state === true}
        disabled={disabled}
        onChange={handleChange}
      />
      <span className="hvx-checkbox-box" aria-hidden>
        <Check className="hvx-checkbox-check" size={13} />
        <Minus className="hvx-checkbox-minus" size={13} />
      </span>
      {text !== undefined && text !== null && <span>{text}</span>}
    </label>
  );
}
