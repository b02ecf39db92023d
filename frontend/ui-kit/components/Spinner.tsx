import type { CSSProperties } from 'react';
import { joinClassNames } from '../system/classNames';

export interface SpinnerProps {
  size?: 1 | 2 | 3 | 4;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

export function Spinner({ size = 2, className, style, testId }: SpinnerProps) {
  return (
    <span className={joinClassNames('hvx-spinner', className)} data-size={String(size)} style={style} data-testid={testId} />
  );
}
