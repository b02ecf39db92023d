// Keeps a fault in drawing one job's row to that row. An error in rendering that nothing catches
// unmounts the whole screen, so one record the row cannot draw would blank every other row and the
// controls above them.
import { Component, type ReactNode } from 'react';
import { Card, Text } from '../ui-kit';
import type { TranscriptionJobOut } from './types';

export const ROW_FAULT = 'This job cannot be shown';

interface RowBoundaryProps {
  job: TranscriptionJobOut;
  children: ReactNode;
}

interface RowBoundaryState {
  failed: boolean;
  // The record the row failed on; a newer record of the job is drawn again.
  failedOn: TranscriptionJobOut | null;
}

export class RowBoundary extends Component<RowBoundaryProps, RowBoundaryState> {
  override state: RowBoundaryState = { failed: false, failedOn: null };

  static getDerivedStateFromError(): Partial<RowBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: RowBoundaryProps, state: RowBoundaryState): Partial<RowBoundaryState> | null {
    return state.failedOn && props.job !== state.failedOn ? { failed: false, failedOn: null } : null;
  }

  override componentDidCatch(): void {
    this.setState({ failedOn: this.props.job });
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const { name } = this.props.job;
    return (
      <Card v="surface" size={3} className="job-row">
        {typeof name === 'string' && (
          <Text as="h2" fs={16} fw={760} lh={1.3}>
            {name}
          </Text>
        )}
        <Text as="p" tone="danger" className="job-error">
          {ROW_FAULT}
        </Text>
      </Card>
    );
  }
}
