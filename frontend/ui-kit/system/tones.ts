export const TONES = [
  'neutral',
  'primary',
  'secondary',
  'success',
  'warning',
  'danger',
  'info',
  'gray',
  'blue',
  'cyan',
  'green',
  'yellow',
  'orange',
  'red',
  'purple',
] as const;

export type Tone = (typeof TONES)[number];
/** What a component's tone property accepts: a tone, "muted" for the component's fallback, or anything else. */
export type ToneInput = Tone | 'muted' | (string & {});

const KNOWN = new Set<string>(TONES);

/** `tone` when it is one of the fifteen names, otherwise (absent, "muted" or unknown) `fallback`. */
export function normalizeTone(tone: string | null | undefined, fallback: Tone = 'neutral'): Tone {
  return tone && KNOWN.has(tone) ? (tone as Tone) : fallback;
}
