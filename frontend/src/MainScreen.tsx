import { useCallback, useRef, useState, type ChangeEvent } from 'react';
import { Alert, Button, Flex } from '../ui-kit';
import { AppHeader } from './AppHeader';
import { DropZone } from './DropZone';
import { errorText } from './errors';
import { pendingFromFile, pendingFromPath } from './ids';
import { JobsList } from './JobsList';
import { KeyField } from './KeyField';
import { isDesktopShell } from './shell';
import { pickMediaFiles, readShellPaths, type ShellPaths } from './shellCommands';
import { startPending, withoutAccepted } from './startPending';
import type { MediaFileDetails, PendingFile } from './types';
import { UpdateNotice } from './UpdateNotice';
import { useApiKey } from './useApiKey';
import { useDragHighlight, useFileDrags } from './useFileDrags';
import { useFocusHandOver } from './useFocusHandOver';
import { useJobList } from './useJobList';
import { useNativeDrops } from './useNativeDrops';
import { useUpdateNotice } from './useUpdateNotice';
import { WorkPanel } from './WorkPanel';

const BROWSER_ACCEPT = 'audio/*,video/*,.mkv,.m4v,.mov,.webm';

export function MainScreen() {
  const [pendingFiles, setPendingFiles] = useState<PendingFile[]>([]);
  const [busy, setBusy] = useState(false);
  const [wantMp3, setWantMp3] = useState(true);
  const [wantTxt, setWantTxt] = useState(true);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const screenRef = useRef<HTMLElement>(null);
  const startButton = useRef<HTMLButtonElement>(null);
  const handOver = useFocusHandOver();

  const { apiKey, changeKey, resetKey } = useApiKey();
  const { jobList, addJobs } = useJobList(setErrorMessage);
  const { updateInfo, dismiss: dismissUpdate } = useUpdateNotice();
  const drag = useDragHighlight();

  const hasPending = pendingFiles.length > 0;
  const hasJobs = jobList.length > 0;
  const hasContent = hasPending || hasJobs;
  const canStart = hasPending && !busy;

  const addBrowserFiles = useCallback((files: File[]) => {
    if (files.length === 0) return;
    setErrorMessage(null);
    setPendingFiles((current) => [...current, ...files.map(pendingFromFile)]);
  }, []);

  const addPathFiles = useCallback((details: MediaFileDetails[]) => {
    if (details.length === 0) return;
    setErrorMessage(null);
    setPendingFiles((current) => [...current, ...details.map(pendingFromPath)]);
  }, []);

  const showFailure = (failure: unknown) => setErrorMessage(errorText(failure));

  // The files that can be added are; the banner then names those that cannot.
  const addShellPaths = useCallback(
    ({ files, problem }: ShellPaths) => {
      addPathFiles(files);
      if (problem) setErrorMessage(problem);
    },
    [addPathFiles],
  );

  useNativeDrops({
    onDragging: drag.over,
    onLeave: drag.clear,
    onDrop: (paths, remote) => {
      drag.clear();
      readShellPaths(paths, remote).then(addShellPaths, showFailure);
    },
  });
  useFileDrags({ enabled: hasContent, highlight: drag, onFiles: addBrowserFiles });

  const openFilePicker = () => {
    if (!isDesktopShell()) {
      fileInput.current?.click();
      return;
    }
    pickMediaFiles().then(addShellPaths, showFailure);
  };

  const onFileInput = (event: ChangeEvent<HTMLInputElement>) => {
    addBrowserFiles(Array.from(event.target.files ?? []));
    event.target.value = '';
  };

  // Where focus goes when the pending entries it was on leave: the job list, or the drop zone when
  // the screen is empty again.
  const listOrDropZone = () => screenRef.current?.querySelector<HTMLElement>('.jobs-list, .drop-zone');

  // Focus goes to the entry that takes the removed one's place, or to the one before it when the last
  // was removed.
  const removePending = (index: number) => {
    handOver(() => {
      const entries = screenRef.current?.querySelectorAll('.pending-file') ?? [];
      return entries[Math.min(index, entries.length - 1)]?.querySelector('button') ?? listOrDropZone();
    });
    setPendingFiles((current) => current.filter((_, i) => i !== index));
  };

  const start = () => {
    const outcome = startPending({ pending: pendingFiles, wantMp3, wantTxt, apiKey });
    if ('refused' in outcome) {
      setErrorMessage(outcome.refused);
      return;
    }
    setBusy(true);
    setErrorMessage(null);
    void outcome.submission.then(({ jobs, acceptedIds, errorMessage: refusals }) => {
      // Start is disabled while it runs, which drops its focus; it comes back to Start when files are
      // left, or to the list that took them all.
      handOver(() => startButton.current ?? listOrDropZone());
      addJobs(jobs);
      setPendingFiles((current) => withoutAccepted(current, acceptedIds));
      if (refusals) setErrorMessage(refusals);
      setBusy(false);
    });
  };

  return (
    <main className="app-shell" ref={screenRef}>
      <input
        ref={fileInput}
        className="hidden-file-input"
        type="file"
        multiple
        accept={BROWSER_ACCEPT}
        onChange={onFileInput}
      />
      <AppHeader />
      <KeyField apiKey={apiKey} onChange={changeKey} onReset={resetKey} />
      {!hasContent && <DropZone busy={busy} onSelect={openFilePicker} onFiles={addBrowserFiles} />}
      {hasPending && (
        <WorkPanel
          pendingFiles={pendingFiles}
          dragging={drag.dragging}
          busy={busy}
          canStart={canStart}
          wantMp3={wantMp3}
          wantTxt={wantTxt}
          onAddFiles={openFilePicker}
          onRemove={removePending}
          onWantMp3={setWantMp3}
          onWantTxt={setWantTxt}
          onStart={start}
          startRef={startButton}
        />
      )}
      {hasJobs && !hasPending && (
        <Flex className="jobs-toolbar">
          <Button v="surface" disabled={busy} onClick={openFilePicker}>
            Add files
          </Button>
        </Flex>
      )}
      {errorMessage && (
        <Alert tone="danger" className="error-banner">
          {errorMessage}
        </Alert>
      )}
      {hasJobs && <JobsList jobs={jobList} />}
      {updateInfo && <UpdateNotice info={updateInfo} onDismiss={dismissUpdate} />}
    </main>
  );
}
