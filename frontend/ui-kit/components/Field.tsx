import { Children, cloneElement, isValidElement, useId } from 'react';
import type { ReactElement, ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { Text } from './Text';

export interface FieldProps {
  label?: ReactNode;
  helperText?: ReactNode;
  error?: ReactNode;
  required?: boolean;
  htmlFor?: string;
  children?: ReactNode;
  className?: string;
  testId?: string;
}

interface ControlProps {
  id?: string;
  required?: boolean;
  'aria-describedby'?: string;
  'aria-labelledby'?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false;

function joinIds(...ids: (string | undefined)[]): string | undefined {
  return ids.filter(Boolean).join(' ') || undefined;
}

export function Field({ label, helperText, error, required, htmlFor, children, className, testId }: FieldProps) {
  const generated = useId();
  const labelId = `${generated}-label`;
  const messageId = `${generated}-message`;
  const hasLabel = present(label);
  const hasError = present(error);
  const hasMessage = hasError || present(helperText);

  const only = Children.count(children) === 1 ? Children.toArray(children)[0] : undefined;
  const child = isValidElement(only) ? (only as ReactElement<ControlProps>) : undefined;
  const controlId = htmlFor ?? child?.props.id ?? `${generated}-control`;

  const control = child
    ? cloneElement(child, {
        id: controlId,
        required: required || child.props.required,
        'aria-required': required ? true : undefined,
        'aria-invalid': hasError ? true : child.props['aria-invalid'],
        'aria-describedby': joinIds(child.props['aria-describedby'], hasMessage ? messageId : undefined),
        'aria-labelledby': joinIds(child.props['aria-labelledby'], hasLabel ? labelId : undefined),
      } as ControlProps)
    : children;

  return (
    <div className={joinClassNames('hvx-field', className)} data-testid={testId}>
      {hasLabel && (
        <label className="hvx-field-label" id={labelId} htmlFor={controlId}>
          {label}
          {required && <span className="hvx-field-required">*</span>}
        </label>
      )}
      {control}
      {hasError ? (
        <Text className="hvx-field-error" fs="12px" role="alert" id={messageId}>
          {error}
        </Text>
      ) : (
        present(helperText) && (
          <Text className="hvx-field-helper" fs="12px" id={messageId}>
            {helperText}
          </Text>
        )
      )}
    </div>
  );
}
