// Texts derived from numbers and job records.
import type { TranscriptionJobOut } from './types';

const UNITS: [number, string][] = [
  [1024 * 1024 * 1024, 'GB'],
  [1024 * 1024, 'MB'],
  [1024, 'KB'],
];

function oneDecimal(value: number): string {
  return (Math.round(value * 10) / 10).toFixed(1);
}

// The unit follows the exact byte count, so 1,048,575 bytes reads "1024.0 KB", not "1.0 MB".
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const [divisor, unit] = UNITS.find(([limit]) => bytes >= limit) ?? UNITS[UNITS.length - 1];
  return `${oneDecimal(bytes / divisor)} ${unit}`;
}

export function jobProgress(job: Pick<TranscriptionJobOut, 'chunks_completed' | 'chunks_count'>): number | null {
  if (job.chunks_count <= 0) return null;
  return Math.min(100, Math.round((100 * job.chunks_completed) / job.chunks_count));
}

export function outputsText(job: Pick<TranscriptionJobOut, 'generate_mp3' | 'generate_txt'>): string {
  return [job.generate_mp3 ? 'MP3' : '', job.generate_txt ? 'TXT' : ''].filter(Boolean).join(' + ');
}
