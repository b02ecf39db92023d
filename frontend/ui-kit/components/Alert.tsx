import { CircleAlert, CircleCheck, CircleX, Info } from 'lucide-react';
import type { ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { renderKitElement } from '../system/render';
import type { CommonProps } from '../system/render';
import { normalizeTone } from '../system/tones';
import type { Tone, ToneInput } from '../system/tones';

export type AlertVariant = 'soft' | 'surface' | 'outline' | 'solid';

export interface AlertProps extends Omit<CommonProps<HTMLDivElement>, 'ref' | 'title'> {
  tone?: ToneInput;
  v?: AlertVariant;
  title?: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
}

/** The icon a tone shows when the caller gives none. */
export function toneIcon(tone: Tone | string, size: number | string) {
  if (tone === 'success') return <CircleCheck size={size} aria-hidden />;
  if (tone === 'warning') return <CircleAlert size={size} aria-hidden />;
  if (tone === 'danger') return <CircleX size={size} aria-hidden />;
  return <Info size={size} aria-hidden />;
}

export function Alert({ tone = 'info', v = 'soft', title, icon, action, className, children, ...rest }: AlertProps) {
  const normalized = normalizeTone(tone, 'info');
  const present = (node: ReactNode) => node !== undefined && node !== null && node !== false;
  return renderKitElement(rest, {
    as: 'div',
    className: joinClassNames('hvx-alert', className),
    attributes: {
      'data-tone': normalized,
      'data-variant': v,
      role: normalized === 'danger' ? 'alert' : 'status',
    },
    children: (
      <>
        <span className="hvx-alert-icon">{icon ?? toneIcon(normalized, '1em')}</span>
        <span className="hvx-alert-main">
          {present(title) && <strong>{title}</strong>}
          {present(children) && <span>{children}</span>}
        </span>
        {present(action) && <span className="hvx-alert-action">{action}</span>}
      </>
    ),
  });
}
