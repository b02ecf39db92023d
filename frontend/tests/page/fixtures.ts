import type { TranscriptionJobOut } from '../../src/types';

let sequence = 0;

export function makeJob(overrides: Partial<TranscriptionJobOut> = {}): TranscriptionJobOut {
  sequence += 1;
  return {
    id: `job-${sequence}`,
    name: `recording-${sequence}.wav`,
    source_path: `/tmp/recording-${sequence}.wav`,
    source_kind: 'audio',
    size: 2048,
    status: 'queued',
    created_at: '2025-01-01T10:00:00Z',
    updated_at: '2025-01-01T10:00:00Z',
    chunks_completed: 0,
    chunks_count: 0,
    generate_mp3: true,
    generate_txt: true,
    transcript: '',
    transcript_path: null,
    audio_path: null,
    error: null,
    ...overrides,
  };
}
