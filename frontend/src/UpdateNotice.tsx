import { CircleArrowUp, X } from 'lucide-react';
import { Box, Button, Card, IconButton, Text } from '../ui-kit';
import { openExternalUrl } from './shellCommands';
import type { UpdateInfo } from './types';

export function UpdateNotice({ info, onDismiss }: { info: UpdateInfo; onDismiss: () => void }) {
  return (
    <Card v="surface" size={3} className="update-notice" role="status">
      <CircleArrowUp size={24} className="update-notice-icon" aria-hidden="true" />
      <Box className="update-notice-copy">
        <Text as="strong" fw={760}>{`Version ${info.latestVersion} is available`}</Text>
        <Text as="p" tone="muted" fs={12}>{`You are using version ${info.currentVersion}.`}</Text>
      </Box>
      <Button
        size={2}
        className="update-download-button"
        onClick={() => {
          // A refused or failing address changes nothing on the screen.
          openExternalUrl(info.downloadUrl).catch(() => undefined);
        }}
      >
        Download update
      </Button>
      <IconButton
        icon={<X size={15} />}
        size={2}
        v="ghost"
        aria-label="Dismiss update"
        title="Dismiss update"
        onClick={onDismiss}
      />
    </Card>
  );
}
