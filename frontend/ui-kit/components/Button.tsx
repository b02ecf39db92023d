import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { flag, renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';
import { normalizeTone } from '../system/tones';
import type { ToneInput } from '../system/tones';
import { useTheme } from '../theme/ThemeProvider';
import { Spinner } from './Spinner';

export type ButtonVariant = 'solid' | 'soft' | 'surface' | 'pad' | 'outline' | 'ghost';
export type PressAnimation = 'none' | 'translate' | 'scale' | 'soft';
export type ControlSize = 1 | 2 | 3 | 4;

export interface ButtonBaseProps
  extends Omit<CommonProps<HTMLButtonElement>, 'size'>,
    Pick<ButtonHTMLAttributes<HTMLButtonElement>, 'name' | 'value' | 'form' | 'autoFocus'> {
  size?: ControlSize;
  v?: ButtonVariant;
  tone?: ToneInput;
  loading?: boolean;
  pressAnimation?: PressAnimation;
  disabled?: boolean;
  type?: 'button' | 'submit' | 'reset';
  asChild?: boolean;
}

export interface ButtonProps extends ButtonBaseProps {
  fullWidth?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
}

/** The attributes that Button and IconButton share. */
export function useButtonAttributes({ size, v, tone, loading, pressAnimation }: ButtonBaseProps) {
  const themePress = useTheme()?.theme.motion.pressAnimation;
  return {
    'data-size': String(size),
    'data-variant': v,
    'data-tone': normalizeTone(tone),
    'data-press-animation': pressAnimation ?? themePress ?? 'soft',
    'data-loading': flag(loading),
    'aria-busy': loading ? ('true' as const) : undefined,
  };
}

export function Button({
  size = 3,
  v = 'solid',
  tone = 'neutral',
  loading = false,
  fullWidth = false,
  leftIcon,
  rightIcon,
  pressAnimation,
  disabled,
  type = 'button',
  asChild = false,
  className,
  children,
  ...rest
}: ButtonProps) {
  const attributes = useButtonAttributes({ size, v, tone, loading, pressAnimation });
  const inactive = Boolean(disabled || loading);
  const classes = joinClassNames('hvx-button', fullWidth && 'hvx-button-full', className);
  if (asChild) {
    return renderKitElement(rest, { as: 'button', asChild, className: classes, attributes: { ...attributes, disabled: inactive }, children });
  }
  return renderKitElement(rest, {
    as: 'button',
    className: classes,
    attributes: { ...attributes, type, disabled: inactive },
    children: (
      <>
        {loading ? <Spinner size={1} /> : leftIcon}
        <span className="hvx-button-label">{children}</span>
        {rightIcon}
      </>
    ),
  });
}
