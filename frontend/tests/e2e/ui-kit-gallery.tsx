// A page of the kit's components for the browser check; `?mode=light` picks the light theme.
import { Mail, Upload } from 'lucide-react';
import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import {
  Alert,
  Badge,
  Box,
  Button,
  Card,
  Checkbox,
  Field,
  Flex,
  IconButton,
  RootProvider,
  Spinner,
  Text,
  TextArea,
  TextField,
  useToast,
} from '../../ui-kit';
import type { ThemeMode } from '../../ui-kit';
import '../../ui-kit/styles.css';

const mode: ThemeMode = new URLSearchParams(location.search).get('mode') === 'light' ? 'light' : 'dark';

function StandingToasts() {
  const toast = useToast();
  useEffect(() => {
    toast?.success({ title: 'Transcript saved', message: 'interview.txt', duration: null, closeButton: true });
    toast?.error({ title: 'Conversion failed', duration: null, action: { label: 'Retry' } });
  }, [toast]);
  return null;
}

function Gallery() {
  return (
    <Flex col g={4} p={5} style={{ maxWidth: 760 }}>
      <Text as="h1" fs="22px" fw={760}>
        Halvex UI — {mode}
      </Text>
      <Flex g={2} a="center" wrap>
        <Button testId="solid">Solid</Button>
        <Button v="surface" testId="surface" leftIcon={<Upload size={16} />}>
          Surface
        </Button>
        <Button v="soft" tone="danger">
          Soft danger
        </Button>
        <Button v="outline" tone="success">
          Outline
        </Button>
        <Button loading testId="loading">
          Loading
        </Button>
        <Button disabled testId="disabled">
          Disabled
        </Button>
        <IconButton icon={<Mail size={16} />} size={2} v="ghost" aria-label="Mail" testId="ghost-icon" />
        <IconButton icon={<Mail size={16} />} badge={120} aria-label="Inbox" />
      </Flex>
      <Flex g={2} a="center" wrap>
        <Badge tone="success" v="surface" testId="badge-success">
          Completed
        </Badge>
        <Badge tone="danger" v="surface" testId="badge-danger">
          Failed
        </Badge>
        <Badge tone="primary" v="surface" testId="badge-primary">
          Transcribing
        </Badge>
        <Badge tone="success" testId="badge-success-soft">
          soft
        </Badge>
        <Badge tone="success" v="solid" testId="badge-success-solid">
          solid
        </Badge>
        <Badge tone="green" testId="badge-green-soft">
          green soft
        </Badge>
        <Badge tone="green" v="solid" testId="badge-green-solid">
          green solid
        </Badge>
        <Badge tone="green" v="outline">
          green outline
        </Badge>
        <Badge>neutral</Badge>
        <Spinner size={3} />
      </Flex>
      <Alert tone="danger" testId="alert-danger">
        OPENAI_API_KEY is not set
      </Alert>
      <Alert tone="success" title="Done">
        Two files were transcribed.
      </Alert>
      <Flex g={3} wrap>
        <Card v="surface" size={3} style={{ flex: 1 }}>
          <Text as="p" tone="muted" testId="muted-text">
            Muted text in a surface card
          </Text>
        </Card>
        <Card v="surface" size={3} interactive role="button" tabIndex={0} style={{ flex: 1 }}>
          <Text as="p" tone="primary">
            Interactive surface card
          </Text>
        </Card>
      </Flex>
      <Flex g={3} a="start" wrap>
        <Checkbox label="Keep MP3" checked />
        <Checkbox label="Transcript" defaultChecked={false} />
        <Checkbox label="Some" checked="indeterminate" />
      </Flex>
      <Field label="OpenAI API key" htmlFor="key" helperText="Stays on this computer" required>
        <TextField id="key" type="password" placeholder="sk-…" defaultValue="secret" clearable />
      </Field>
      <Field label="Broken" htmlFor="broken" error="This field is invalid">
        <TextField id="broken" invalid testId="invalid-field" defaultValue="oops" />
      </Field>
      <TextArea value="A finished transcript shows here." readOnly />
      <Box testId="responsive" p={{ initial: 2, md: 4 }} m={1} style={{ outline: '1px dashed var(--hvx-border)' }}>
        Responsive padding
      </Box>
      <StandingToasts />
    </Flex>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RootProvider mode={mode}>
      <Gallery />
    </RootProvider>
  </StrictMode>,
);
