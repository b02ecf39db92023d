// Records exchanged with the backend and the desktop shell.

export type JobStatus = 'queued' | 'processing' | 'transcribing' | 'completed' | 'failed';

export interface TranscriptionJobOut {
  id: string;
  name: string;
  source_path: string;
  source_kind: string;
  size: number;
  status: JobStatus;
  created_at: string;
  updated_at: string;
  chunks_completed: number;
  chunks_count: number;
  generate_mp3: boolean;
  generate_txt: boolean;
  transcript: string;
  transcript_path: string | null;
  audio_path: string | null;
  error: string | null;
}

export interface JobEvent {
  event: string;
  job: TranscriptionJobOut;
}

export interface MediaFileDetails {
  path: string;
  name: string;
  size: number;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  downloadUrl: string;
}

export interface JobOptions {
  generate_mp3: boolean;
  generate_txt: boolean;
  // The key field's text as typed; the client trims it and drops it when blank.
  openai_api_key: string;
}

export type PendingFile =
  | { id: string; name: string; size: number; path: string; file?: undefined }
  | { id: string; name: string; size: number; file: File; path?: undefined };

export function isFinalStatus(status: JobStatus): boolean {
  return status === 'completed' || status === 'failed';
}
