import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Check, Clipboard, FilePlay, FileHeadphone } from 'lucide-react';
import { Box, Button, Card, Flex, Text, TextArea } from '../ui-kit';
import { actionErrorText } from './errors';
import { formatBytes, jobProgress, outputsText } from './format';
import type { DeferredDrawing } from './deferredDrawing';
import { JobStatusBadge, statusText } from './JobStatusBadge';
import { OutputFileRow } from './OutputFileRow';
import { RowBoundary } from './RowBoundary';
import { rowContentHeight, rowHeight } from './rowHeights';
import { openOutputFile, revealOutputFile } from './shellCommands';
import { isFinalStatus, type TranscriptionJobOut } from './types';

const COPIED_MS = 3000;
const UNKNOWN_PROGRESS_PERCENT = 35;

// The id of a row's file name heading, which its progress bar is described by. An IDREF list is split at
// blanks, so every character that is not a letter, digit or hyphen is written as its code, which keeps
// two job ids from ever giving the same element id.
function nameId(job: TranscriptionJobOut): string {
  return `job-name-${job.id.replace(/[^A-Za-z0-9-]/g, (char) => `_${char.charCodeAt(0).toString(16)}_`)}`;
}

async function writeClipboard(text: string): Promise<void> {
  // Without a clipboard (an insecure context) this throws a TypeError whose message is shown.
  await navigator.clipboard.writeText(text);
}

interface JobRowProps {
  job: TranscriptionJobOut;
  // A row mounted while its list arrives starts as its outline and is drawn in full when its turn in
  // the queue comes or when it nears the window, whichever is first.
  drawing?: DeferredDrawing;
}

// Every text of the row, without its icons and controls: what a long list holds for the rows it has
// not drawn yet, so each row is in the document (find-in-page and the tests read them) at a small
// part of a full row's cost.
function outline(job: TranscriptionJobOut) {
  const meta = [statusText(job), formatBytes(job.size), job.source_kind, outputsText(job)];
  if (job.chunks_count > 0) meta.push(`${job.chunks_completed}/${job.chunks_count} chunks`);
  const paths = job.status === 'completed' ? [job.transcript_path, job.audio_path].filter(Boolean).join(' ') : '';
  return (
    <>
      <Text as="h2" fs={16} fw={760} lh={1.3}>
        {job.name}
      </Text>
      <Text as="p" tone="muted" fs={12}>
        {meta.join(' · ')}
      </Text>
      {job.status === 'failed' && (
        <Text as="p" tone="danger">
          {job.error ?? 'Transcription failed'}
        </Text>
      )}
      {paths && (
        <Text as="p" tone="muted" fs={12}>
          {paths}
        </Text>
      )}
      {job.status === 'completed' && job.transcript && <Text as="p">{job.transcript}</Text>}
    </>
  );
}

function JobRowView({ job, drawing }: JobRowProps) {
  const [full, setFull] = useState(() => !drawing?.outlining());
  const [copied, setCopied] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);

  // An outlined row waits in the queue, but is drawn at once when it comes near the window: the
  // browser tells a row that skips its content (content-visibility: auto) when it stops skipping,
  // which happens a good way before the row scrolls into view.
  useLayoutEffect(() => {
    const row = rowRef.current;
    if (full || !drawing || !row) return undefined;
    const draw = () => setFull(true);
    const leave = drawing.defer(draw);
    const nearWindow = (event: Event) => {
      if (!(event as ContentVisibilityAutoStateChangeEvent).skipped) draw();
    };
    row.addEventListener('contentvisibilityautostatechange', nearWindow);
    return () => {
      leave();
      row.removeEventListener('contentvisibilityautostatechange', nearWindow);
    };
  }, [full, drawing]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const runOutputAction = async (action: (path: string) => Promise<void>, path: string) => {
    setActionError(null);
    try {
      await action(path);
    } catch (failure) {
      setActionError(actionErrorText(failure));
    }
  };

  const copyTranscript = async () => {
    if (!job.transcript) return;
    try {
      await writeClipboard(job.transcript);
      setActionError(null);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => {
        copiedTimer.current = null;
        setCopied(false);
      }, COPIED_MS);
    } catch (failure) {
      setCopied(false);
      setActionError(actionErrorText(failure));
    }
  };

  const className = `job-row status-${job.status}`;
  // Until it is first laid out (styles.css), a row stands in with the height its kind gives it; an
  // outline takes that height too, so drawing it in full moves no row below it.
  const standIn = { containIntrinsicBlockSize: `auto ${rowContentHeight(job)}px` };
  if (!full) {
    return (
      <Card v="surface" size={3} className={className} style={{ ...standIn, minHeight: rowHeight(job) }} ref={rowRef}>
        {outline(job)}
      </Card>
    );
  }

  const progress = jobProgress(job);
  const SourceIcon = job.source_kind === 'video' ? FilePlay : FileHeadphone;

  return (
    <Card v="surface" size={3} className={className} style={standIn} ref={rowRef}>
      <Flex className="job-main" g={3}>
        <Flex className="job-icon" a="center" j="center" aria-hidden="true">
          <SourceIcon size={20} />
        </Flex>
        <Box className="job-content">
          <Flex className="job-heading" a="start" j="between" g={3}>
            <Text as="h2" id={nameId(job)} fs={16} fw={760} lh={1.3}>
              {job.name}
            </Text>
            <JobStatusBadge job={job} />
          </Flex>
          <Flex className="job-meta" wrap g={2}>
            <Text tone="muted" fs={12}>
              {formatBytes(job.size)}
            </Text>
            <Text tone="muted" fs={12}>
              {job.source_kind}
            </Text>
            <Text tone="muted" fs={12}>
              {outputsText(job)}
            </Text>
            {job.chunks_count > 0 && (
              <Text tone="muted" fs={12}>
                {`${job.chunks_completed}/${job.chunks_count} chunks`}
              </Text>
            )}
          </Flex>
          {!isFinalStatus(job.status) && (
            <Box
              className="progress-track"
              role="progressbar"
              aria-label="Processing progress"
              aria-describedby={nameId(job)}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progress ?? undefined}
            >
              <Box className="progress-bar" style={{ width: `${progress ?? UNKNOWN_PROGRESS_PERCENT}%` }} />
            </Box>
          )}
          {job.status === 'failed' && (
            <Text as="p" tone="danger" className="job-error">
              {job.error ?? 'Transcription failed'}
            </Text>
          )}
        </Box>
      </Flex>
      {job.status === 'completed' && (
        <Box className="result-panel">
          <Box className="output-paths">
            {job.transcript_path ? (
              <OutputFileRow
                kind="TXT"
                path={job.transcript_path}
                onOpen={(path) => void runOutputAction(openOutputFile, path)}
                onReveal={(path) => void runOutputAction(revealOutputFile, path)}
              />
            ) : null}
            {job.audio_path ? (
              <OutputFileRow
                kind="MP3"
                path={job.audio_path}
                onOpen={(path) => void runOutputAction(openOutputFile, path)}
                onReveal={(path) => void runOutputAction(revealOutputFile, path)}
              />
            ) : null}
          </Box>
          {job.transcript ? (
            <>
              <TextArea className="transcript-area" value={job.transcript} readOnly aria-label={`Transcript of ${job.name}`} />
              <Flex className="result-actions" wrap g={2}>
                <Button
                  v="surface"
                  leftIcon={copied ? <Check size={16} /> : <Clipboard size={16} />}
                  onClick={() => void copyTranscript()}
                >
                  {copied ? 'Copied' : 'Copy'}
                </Button>
              </Flex>
            </>
          ) : null}
          {actionError && (
            <Text as="p" tone="danger" className="result-action-error">
              {actionError}
            </Text>
          )}
        </Box>
      )}
    </Card>
  );
}

function GuardedJobRow(props: JobRowProps) {
  return (
    <RowBoundary job={props.job}>
      <JobRowView {...props} />
    </RowBoundary>
  );
}

// Rows are drawn from their record alone, so a row whose record did not change need not redraw when
// another job's event arrives; this keeps long lists cheap to update.
export const JobRow = memo(GuardedJobRow);
