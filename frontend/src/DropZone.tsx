import type { DragEvent, KeyboardEvent } from 'react';
import { Upload } from 'lucide-react';
import { Card, Flex, Text } from '../ui-kit';
import { useDragHighlight } from './useFileDrags';

interface DropZoneProps {
  busy: boolean;
  onSelect: () => void;
  onFiles: (files: File[]) => void;
}

export function DropZone({ busy, onSelect, onFiles }: DropZoneProps) {
  // Follows only this element's own browser drag events; native drops in the shell never light it.
  // Moving onto its own text is entering another element, which the highlight counts, so it stays.
  const highlight = useDragHighlight();

  const select = () => {
    if (!busy) onSelect();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    select();
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    highlight.clear();
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length > 0) onFiles(files);
  };

  return (
    <Card
      v="surface"
      size={4}
      interactive={!busy}
      className={highlight.dragging ? 'drop-zone is-dragging' : 'drop-zone'}
      role="button"
      tabIndex={busy ? -1 : 0}
      aria-disabled={busy || undefined}
      onClick={select}
      onKeyDown={onKeyDown}
      onDragEnter={(event: DragEvent<HTMLDivElement>) => {
        event.preventDefault();
        highlight.enter(event.target);
      }}
      onDragOver={(event: DragEvent<HTMLDivElement>) => event.preventDefault()}
      onDragLeave={(event: DragEvent<HTMLDivElement>) => highlight.leave(event.target)}
      onDrop={onDrop}
    >
      <Flex className="drop-zone-content" a="center" j="center" g={4}>
        <Flex className="drop-icon" a="center" j="center" aria-hidden="true">
          <Upload size={20} />
        </Flex>
        <Flex className="drop-copy" col g={1}>
          <Text as="strong" fs={17} fw={760}>
            {busy ? 'Uploading' : 'Drop files here'}
          </Text>
          <Text tone="muted" fs={13}>
            Click to select several audio or video files
          </Text>
        </Flex>
      </Flex>
    </Card>
  );
}
