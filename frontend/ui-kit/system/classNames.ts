export type ClassValue = string | false | null | undefined;

/** The non-empty class names joined with single spaces. */
export function joinClassNames(...values: ClassValue[]): string {
  return values.filter(Boolean).join(' ');
}
