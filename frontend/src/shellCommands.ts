// The shell's commands as the screen uses them. Each hands a refusal on unchanged: the shell's own
// commands fail with one message string.
import { invokeShell, isDesktopShell } from './shell';
import type { MediaFileDetails, UpdateInfo } from './types';

export const MEDIA_DIALOG_EXTENSIONS = [
  'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'mp4', 'mkv', 'mov', 'm4v', 'webm',
];

export async function openOutputFile(path: string): Promise<void> {
  await invokeShell('open_output_file', { path });
}

export async function revealOutputFile(path: string): Promise<void> {
  await invokeShell('reveal_output_file', { path });
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    await invokeShell('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export async function fetchUpdateInfo(): Promise<UpdateInfo | null> {
  if (!isDesktopShell()) return null;
  return invokeShell<UpdateInfo | null>('check_for_update');
}

export async function getMediaFileDetails(paths: string[]): Promise<MediaFileDetails[]> {
  if (paths.length === 0) return [];
  return invokeShell<MediaFileDetails[]>('media_file_details', { paths });
}

export async function pickMediaFiles(): Promise<MediaFileDetails[]> {
  const chosen = await invokeShell<string | string[] | null>('plugin:dialog|open', {
    options: {
      multiple: true,
      directory: false,
      filters: [{ name: 'Audio and video', extensions: MEDIA_DIALOG_EXTENSIONS }],
    },
  });
  const paths = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
  return getMediaFileDetails(paths);
}
