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

// The shell hands over a name that is not valid UTF-8 with one lone surrogate per such byte. No JSON
// that the shell or the backend reads can carry it back, and a lossy copy could name another file, so
// such a file is named to the user, with U+FFFD, instead of being added.
const NOT_UTF8 = /\p{Surrogate}/u;

export interface ShellPaths {
  files: MediaFileDetails[];
  // "Cannot add …" for each path that cannot be added, joined with "; "; null when there is none.
  problem: string | null;
}

// `remote` are the locations of dropped files that have no local path (a network folder's), which the
// backend cannot read: they are named to the user too.
export async function readShellPaths(paths: string[], remote: string[] = []): Promise<ShellPaths> {
  const files = await getMediaFileDetails(paths.filter((path) => !NOT_UTF8.test(path)));
  const problems = [
    ...paths
      .filter((path) => NOT_UTF8.test(path))
      .map((path) => `Cannot add ${path.replace(/\p{Surrogate}/gu, '\uFFFD')}: its name is not valid UTF-8`),
    ...remote.map((location) => `Cannot add ${location}: it is not on this computer`),
  ];
  return { files, problem: problems.length > 0 ? problems.join('; ') : null };
}

export async function pickMediaFiles(): Promise<ShellPaths> {
  const chosen = await invokeShell<string | string[] | null>('plugin:dialog|open', {
    options: {
      multiple: true,
      directory: false,
      filters: [{ name: 'Audio and video', extensions: MEDIA_DIALOG_EXTENSIONS }],
    },
  });
  const paths = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
  return readShellPaths(paths);
}
