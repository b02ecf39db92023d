// Colour arithmetic behind the derived style variables: parse, lay over a background, luminance.

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/;
const RGB = /^rgba?\((.*)\)$/;
const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/;

function channel(textValue: string): number | null {
  if (!NUMBER.test(textValue)) return null;
  return Math.min(255, Math.max(0, Math.round(Number(textValue))));
}

function alpha(textValue: string | undefined): number {
  if (textValue === undefined) return 1;
  const percent = textValue.endsWith('%');
  const body = percent ? textValue.slice(0, -1) : textValue;
  if (!NUMBER.test(body)) return 1;
  const value = Number(body) / (percent ? 100 : 1);
  return Math.min(1, Math.max(0, value));
}

/** "transparent", #rgb, #rrggbb, rgb()/rgba() with space- or comma-separated channels; null otherwise. */
export function parseColor(input: string): Rgba | null {
  const value = input.trim().toLowerCase();
  if (value === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  const hex = HEX.exec(value);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d) : hex[1].match(/../g)!;
    const [r, g, b] = digits.map((pair) => parseInt(pair, 16));
    return { r, g, b, a: 1 };
  }
  const rgb = RGB.exec(value);
  if (!rgb) return null;
  const [channelsPart, slashAlpha, ...extra] = rgb[1].split('/').map((part) => part.trim());
  if (extra.length > 0) return null;
  const parts = channelsPart.split(/[\s,]+/).filter(Boolean);
  if (slashAlpha !== undefined ? parts.length !== 3 : parts.length !== 3 && parts.length !== 4) return null;
  const [r, g, b] = parts.slice(0, 3).map(channel);
  if (r === null || g === null || b === null) return null;
  return { r, g, b, a: alpha(slashAlpha ?? parts[3]) };
}

/** `top` laid over the opaque `bottom`, each channel rounded. */
export function composite(top: Rgba, bottom: Rgba): Rgba {
  if (top.a <= 0) return { ...bottom, a: 1 };
  if (top.a >= 1) return { ...top, a: 1 };
  const mix = (t: number, b: number) => Math.round(t * top.a + b * (1 - top.a));
  return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
}

/** WCAG 2 relative luminance of the colour's channels. */
export function relativeLuminance({ r, g, b }: Rgba): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function rgbText({ r, g, b }: Rgba): string {
  return `rgb(${r} ${g} ${b})`;
}
