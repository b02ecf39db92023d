// The spacing and radius scales that numeric style properties index into.

export const SPACE_SCALE = ['0', '4px', '8px', '12px', '16px', '24px', '32px', '40px', '48px', '64px'];
export const RADIUS_SCALE = ['0', '2px', '4px', '6px', '8px', '10px', '12px', '999px'];

function resolveAgainst(scale: readonly string[], value: unknown): unknown {
  if (value === null || value === undefined) return undefined;
  if (typeof value === 'number') {
    return Number.isInteger(value) && value >= 0 && value < scale.length ? scale[value] : `${value}px`;
  }
  if (typeof value === 'string') {
    const trimmed = value.trim();
    if (/^\d$/.test(trimmed) && Number(trimmed) < scale.length) return scale[Number(trimmed)];
    return value;
  }
  return value;
}

/** A step of the spacing scale for an index 0–9 (number or one-digit text), n px for other numbers. */
export function resolveSpace(value: unknown): unknown {
  return resolveAgainst(SPACE_SCALE, value);
}

/** A step of the radius scale for an index 0–7, n px for other numbers, other texts unchanged. */
export function resolveRadius(value: unknown): unknown {
  return resolveAgainst(RADIUS_SCALE, value);
}
