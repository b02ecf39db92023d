import type { ChangeEvent } from 'react';
import { Trash } from 'lucide-react';
import { Button, Field, Flex, TextField } from '../ui-kit';

const KEY_INPUT_ID = 'openai-api-key';

interface KeyControlProps {
  apiKey: string;
  onChange: (typed: string) => void;
  onReset: () => void;
  // Handed down by the Field: they belong to the input, not to the row around it.
  id?: string;
  'aria-describedby'?: string;
  'aria-labelledby'?: string;
  'aria-invalid'?: boolean;
  'aria-required'?: boolean;
  required?: boolean;
}

function KeyControl({ apiKey, onChange, onReset, id, ...aria }: KeyControlProps) {
  return (
    <Flex className="token-field-control" a="center" g={2}>
      <TextField
        {...aria}
        id={id}
        type="password"
        value={apiKey}
        placeholder="sk-proj-..."
        autoComplete="off"
        spellCheck={false}
        fullWidth
        onChange={(event: ChangeEvent<HTMLInputElement>) => onChange(event.target.value)}
      />
      <Button v="surface" leftIcon={<Trash size={15} />} disabled={apiKey.trim() === ''} onClick={onReset}>
        Reset
      </Button>
    </Flex>
  );
}

export function KeyField(props: Pick<KeyControlProps, 'apiKey' | 'onChange' | 'onReset'>) {
  return (
    <Field className="token-field" label="OpenAI token" htmlFor={KEY_INPUT_ID}>
      <KeyControl {...props} />
    </Field>
  );
}
