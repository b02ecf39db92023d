import { CircleCheck, CircleX, LoaderCircle } from 'lucide-react';
import { Badge } from '../ui-kit';
import type { TranscriptionJobOut } from './types';

type BadgeJob = Pick<TranscriptionJobOut, 'status' | 'generate_txt'>;

// A job that wants a transcript reads "Transcribing" as soon as it holds a run slot, while its MP3
// is still being made.
export function statusText(job: BadgeJob): string {
  if (job.status === 'completed') return 'Done';
  if (job.status === 'failed') return 'Failed';
  if (job.status === 'queued') return 'Queued';
  return job.generate_txt ? 'Transcribing' : 'Processing';
}

export function JobStatusBadge({ job }: { job: BadgeJob }) {
  if (job.status === 'completed') {
    return (
      <Badge v="surface" tone="success" icon={<CircleCheck size={14} />}>
        {statusText(job)}
      </Badge>
    );
  }
  if (job.status === 'failed') {
    return (
      <Badge v="surface" tone="danger" icon={<CircleX size={14} />}>
        {statusText(job)}
      </Badge>
    );
  }
  return (
    <Badge v="surface" tone="primary" icon={<LoaderCircle size={14} className="spin-icon" />}>
      {statusText(job)}
    </Badge>
  );
}
