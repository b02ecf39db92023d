import { CircleCheck, CircleX, LoaderCircle } from 'lucide-react';
import { Badge } from '../ui-kit';
import type { TranscriptionJobOut } from './types';

export function JobStatusBadge({ job }: { job: Pick<TranscriptionJobOut, 'status' | 'generate_txt'> }) {
  if (job.status === 'completed') {
    return (
      <Badge v="surface" tone="success" icon={<CircleCheck size={14} />}>
        Done
      </Badge>
    );
  }
  if (job.status === 'failed') {
    return (
      <Badge v="surface" tone="danger" icon={<CircleX size={14} />}>
        Failed
      </Badge>
    );
  }
  // A job that wants a transcript reads "Transcribing" as soon as it holds a run slot, while its
  // MP3 is still being made.
  const text = job.status === 'queued' ? 'Queued' : job.generate_txt ? 'Transcribing' : 'Processing';
  return (
    <Badge v="surface" tone="primary" icon={<LoaderCircle size={14} className="spin-icon" />}>
      {text}
    </Badge>
  );
}
