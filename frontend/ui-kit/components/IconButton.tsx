import { Children, cloneElement, isValidElement } from 'react';
import type { ReactElement, ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { flag, renderKitElement } from '../system/render';
import { normalizeTone } from '../system/tones';
import type { ToneInput } from '../system/tones';
import { useButtonAttributes } from './Button';
import type { ButtonBaseProps } from './Button';
import { Spinner } from './Spinner';

export interface IconButtonProps extends ButtonBaseProps {
  round?: boolean;
  badge?: ReactNode;
  badgeTone?: ToneInput;
  badgeMax?: number;
  badgeTestId?: string;
  icon?: ReactNode;
}

function badgeText(badge: ReactNode, max: number): ReactNode {
  return typeof badge === 'number' && badge > max ? `${max}+` : badge;
}

export function IconButton({
  size = 3,
  v = 'soft',
  tone = 'neutral',
  loading = false,
  round = true,
  badge,
  badgeTone = 'danger',
  badgeMax = 99,
  badgeTestId,
  pressAnimation,
  icon,
  disabled,
  type = 'button',
  asChild = false,
  className,
  children,
  ...rest
}: IconButtonProps) {
  const attributes = { ...useButtonAttributes({ size, v, tone, loading, pressAnimation }), 'data-round': flag(round) };
  const inactive = Boolean(disabled || loading);
  const classes = joinClassNames('hvx-icon-button', className);
  const badgeElement =
    badge === undefined || badge === null ? null : (
      <span className="hvx-icon-button-badge" data-tone={normalizeTone(badgeTone)} data-testid={badgeTestId}>
        {badgeText(badge, badgeMax)}
      </span>
    );

  if (asChild) {
    const only = Children.count(children) === 1 ? Children.toArray(children)[0] : undefined;
    if (!isValidElement(only)) return null;
    const child = only as ReactElement<{ children?: ReactNode }>;
    // The badge follows whatever the child already shows.
    const withBadge = badgeElement ? cloneElement(child, undefined, child.props.children, badgeElement) : child;
    return renderKitElement(rest, {
      as: 'button',
      asChild,
      className: classes,
      attributes: { ...attributes, disabled: inactive },
      children: withBadge,
    });
  }
  return renderKitElement(rest, {
    as: 'button',
    className: classes,
    attributes: { ...attributes, type, disabled: inactive },
    children: (
      <>
        {loading ? <Spinner size={1} /> : (icon ?? children)}
        {badgeElement}
      </>
    ),
  });
}
