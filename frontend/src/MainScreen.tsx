import { useCallback, useEffect, useRef, useState, type ChangeEvent, type DragEvent } from 'react';
import { Alert, Box, Button, Flex } from '../ui-kit';
import { listJobs } from './api';
import { AppHeader } from './AppHeader';
import { DropZone } from './DropZone';
import { errorText } from './errors';
import { pendingFromFile, pendingFromPath } from './ids';
import { JobRow } from './JobRow';
import { upsertJob as upsertIntoList } from './jobList';
import { closeAllStreams, createJobStreams, subscribeJob } from './jobStreams';
import { KeyField } from './KeyField';
import { clearStoredKey, loadStoredKey, storeKey } from './keyStore';
import { watchNativeDrops } from './nativeDrops';
import { isDesktopShell } from './shell';
import { fetchUpdateInfo, pickMediaFiles, readShellPaths, type ShellPaths } from './shellCommands';
import { startPending, withoutAccepted } from './startPending';
import type { MediaFileDetails, PendingFile, TranscriptionJobOut, UpdateInfo } from './types';
import { UpdateNotice } from './UpdateNotice';
import { WorkPanel } from './WorkPanel';

const BROWSER_ACCEPT = 'audio/*,video/*,.mkv,.m4v,.mov,.webm';

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function MainScreen() {
  const [apiKey, setApiKey] = useState('');
  const [pendingFiles, setPendingFiles] = useState<PendingFile[]>([]);
  const [jobList, setJobList] = useState<TranscriptionJobOut[]>([]);
  const [busy, setBusy] = useState(false);
  const [wantMp3, setWantMp3] = useState(true);
  const [wantTxt, setWantTxt] = useState(true);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const dragDepth = useRef(0);
  const keyTyped = useRef(false);
  const streams = useRef(createJobStreams()).current;
  const fileInput = useRef<HTMLInputElement>(null);

  const hasPending = pendingFiles.length > 0;
  const hasJobs = jobList.length > 0;
  const hasContent = hasPending || hasJobs;
  const canStart = hasPending && !busy;

  const upsertJob = useCallback((job: TranscriptionJobOut) => setJobList((list) => upsertIntoList(list, job)), []);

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

  // The files that can be added are; the banner then names those that cannot.
  const addShellPaths = useCallback(
    ({ files, problem }: ShellPaths) => {
      addPathFiles(files);
      if (problem) setErrorMessage(problem);
    },
    [addPathFiles],
  );

  useEffect(() => {
    let mounted = true;

    loadStoredKey().then((key) => {
      // A key typed before the keyring answered wins over the remembered one.
      if (mounted && !keyTyped.current) setApiKey(key);
    });

    setErrorMessage(null);
    listJobs().then(
      (jobs) => {
        if (!mounted) return;
        setJobList(jobs);
        // Oldest first, so the capped set of open streams goes to the jobs the backend runs first.
        for (const job of [...jobs].reverse()) subscribeJob(job, streams, upsertJob);
      },
      (failure: unknown) => {
        if (mounted) setErrorMessage(errorText(failure));
      },
    );

    fetchUpdateInfo().then(
      (info) => {
        if (mounted) setUpdateInfo(info);
      },
      () => undefined,
    );

    const stopNativeDrops = isDesktopShell()
      ? watchNativeDrops({
          onDragging: () => setDragging(true),
          onLeave: () => {
            dragDepth.current = 0;
            setDragging(false);
          },
          onDrop: (paths) => {
            readShellPaths(paths).then(addShellPaths, (failure: unknown) => setErrorMessage(errorText(failure)));
          },
        })
      : undefined;

    return () => {
      mounted = false;
      stopNativeDrops?.();
      closeAllStreams(streams);
    };
  }, [streams, upsertJob, addShellPaths]);

  const changeKey = (typed: string) => {
    keyTyped.current = true;
    setApiKey(typed);
    void storeKey(typed);
  };

  const resetKey = () => {
    keyTyped.current = true;
    setApiKey('');
    void clearStoredKey();
  };

  const openFilePicker = () => {
    if (!isDesktopShell()) {
      fileInput.current?.click();
      return;
    }
    pickMediaFiles().then(addShellPaths, (failure: unknown) => setErrorMessage(errorText(failure)));
  };

  const onFileInput = (event: ChangeEvent<HTMLInputElement>) => {
    addBrowserFiles(Array.from(event.target.files ?? []));
    event.target.value = '';
  };

  const removePending = (index: number) => setPendingFiles((current) => current.filter((_, i) => i !== index));

  const start = () => {
    void startPending(
      { pending: pendingFiles, wantMp3, wantTxt, apiKey },
      {
        setBusy,
        setErrorMessage,
        acceptJob: (job) => {
          upsertJob(job);
          subscribeJob(job, streams, upsertJob);
        },
        removeAccepted: (accepted) => setPendingFiles((current) => withoutAccepted(current, accepted)),
      },
    );
  };

  // The whole screen takes browser drops once it has content; before that the drop zone does.
  const screenDrag = {
    onDragEnter: (event: DragEvent<HTMLElement>) => {
      if (!hasContent || !carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      dragDepth.current += 1;
      setDragging(true);
    },
    onDragOver: (event: DragEvent<HTMLElement>) => {
      if (!hasContent || !carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      setDragging(true);
    },
    onDragLeave: (event: DragEvent<HTMLElement>) => {
      if (!hasContent || !carriesFiles(event)) return;
      event.preventDefault();
      dragDepth.current = Math.max(0, dragDepth.current - 1);
      if (dragDepth.current === 0) setDragging(false);
    },
    onDrop: (event: DragEvent<HTMLElement>) => {
      if (!hasContent || !carriesFiles(event)) return;
      event.preventDefault();
      dragDepth.current = 0;
      setDragging(false);
      addBrowserFiles(Array.from(event.dataTransfer.files));
    },
  };

  return (
    <main className="app-shell" {...screenDrag}>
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
          dragging={dragging}
          busy={busy}
          canStart={canStart}
          wantMp3={wantMp3}
          wantTxt={wantTxt}
          onAddFiles={openFilePicker}
          onRemove={removePending}
          onWantMp3={setWantMp3}
          onWantTxt={setWantTxt}
          onStart={start}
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
      {hasJobs && (
        <Box as="section" className="jobs-list">
          {jobList.map((job) => (
            <JobRow key={job.id} job={job} />
          ))}
        </Box>
      )}
      {updateInfo && <UpdateNotice info={updateInfo} onDismiss={() => setUpdateInfo(null)} />}
    </main>
  );
}
