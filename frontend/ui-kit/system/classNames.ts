export type ClassValue = string | false | null | undefined;

/** The non-empty class names joined with single spaces. */
export function joinClassNames(...values: ClassValue[]): string {
  let joined = '';
  for (const value of values) {
    if (value) joined = joined ? `${joined} ${value}` : value;
  }
  return joined;
}
