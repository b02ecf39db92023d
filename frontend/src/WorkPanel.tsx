import type { Ref } from 'react';
import { FileHeadphone, X } from 'lucide-react';
import { Box, Button, Card, Checkbox, Flex, IconButton, Text } from '../ui-kit';
import { formatBytes } from './format';
import type { PendingFile } from './types';

interface WorkPanelProps {
  pendingFiles: readonly PendingFile[];
  dragging: boolean;
  busy: boolean;
  canStart: boolean;
  wantMp3: boolean;
  wantTxt: boolean;
  onAddFiles: () => void;
  onRemove: (index: number) => void;
  onWantMp3: (checked: boolean) => void;
  onWantTxt: (checked: boolean) => void;
  onStart: () => void;
  startRef?: Ref<HTMLButtonElement>;
}

export function WorkPanel(props: WorkPanelProps) {
  const { pendingFiles, dragging, busy, canStart, wantMp3, wantTxt } = props;
  return (
    <Card v="surface" size={3} className={dragging ? 'work-panel is-dragging' : 'work-panel'}>
      <Box className="pending-files">
        {pendingFiles.map((entry, index) => (
          <Card key={entry.id} v="soft" size={2} className="pending-file">
            <FileHeadphone size={18} aria-hidden="true" />
            <Box className="pending-file-copy">
              <Text as="strong" truncate>
                {entry.name}
              </Text>
              <Text tone="muted" fs={12} truncate>
                {formatBytes(entry.size)}
              </Text>
            </Box>
            <IconButton
              icon={<X size={15} />}
              size={2}
              v="ghost"
              aria-label="Remove file"
              title="Remove file"
              onClick={() => props.onRemove(index)}
            />
          </Card>
        ))}
      </Box>
      <Flex className="run-controls" a="center" wrap g={2}>
        <Button v="surface" disabled={busy} onClick={props.onAddFiles}>
          Add files
        </Button>
        <Flex className="output-toggles" role="group" aria-label="Output formats" a="center" g={2}>
          <Checkbox label="MP3" checked={wantMp3} onCheckedChange={props.onWantMp3} />
          <Checkbox label="TXT" checked={wantTxt} onCheckedChange={props.onWantTxt} />
        </Flex>
        <Button disabled={!canStart} loading={busy} onClick={props.onStart} ref={props.startRef}>
          {busy ? 'Uploading' : 'Start'}
        </Button>
      </Flex>
    </Card>
  );
}
