// Ids for pending entries. They only tell entries apart; the same file may be pending twice.
import type { MediaFileDetails, PendingFile } from './types';

function randomId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function pendingFromPath(details: MediaFileDetails): PendingFile {
  return { id: `${details.path}-${randomId()}`, name: details.name, size: details.size, path: details.path };
}

export function pendingFromFile(file: File): PendingFile {
  return {
    id: [file.name, file.size, file.lastModified, randomId()].join('-'),
    name: file.name,
    size: file.size,
    file,
  };
}
