import { FileHeadphone, FileText, FolderOpen, SquareArrowOutUpRight } from 'lucide-react';
import { Box, Button, Flex, Text } from '../ui-kit';
import { isDesktopShell } from './shell';

export type OutputKind = 'TXT' | 'MP3';

interface OutputFileRowProps {
  kind: OutputKind;
  path: string;
  onOpen: (path: string) => void;
  onReveal: (path: string) => void;
}

export function OutputFileRow({ kind, path, onOpen, onReveal }: OutputFileRowProps) {
  const Icon = kind === 'TXT' ? FileText : FileHeadphone;
  return (
    <Flex className="output-file" a="center" j="between" g={3}>
      <Flex className="output-file-copy" a="center" g={2}>
        <Icon size={18} aria-hidden="true" />
        <Box>
          <Text as="strong" fs={12}>
            {kind}
          </Text>
          <Text as="p" tone="muted" fs={12} truncate title={path}>
            {path}
          </Text>
        </Box>
      </Flex>
      {isDesktopShell() && (
        <Flex className="output-file-actions" wrap g={2}>
          <Button v="surface" size={2} leftIcon={<SquareArrowOutUpRight size={15} />} onClick={() => onOpen(path)}>
            Open File
          </Button>
          <Button v="surface" size={2} leftIcon={<FolderOpen size={15} />} onClick={() => onReveal(path)}>
            Open Folder
          </Button>
        </Flex>
      )}
    </Flex>
  );
}
