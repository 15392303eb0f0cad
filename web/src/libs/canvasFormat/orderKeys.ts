// Fractional order keys over base 62 (byte order = string order).
import { generateKeyBetween, generateNKeysBetween } from 'fractional-indexing';

export function orderKeyBetween(a: string | null | undefined, b: string | null | undefined): string {
  return generateKeyBetween(a ?? null, b ?? null);
}

export function orderKeysBetween(a: string | null | undefined, b: string | null | undefined, n: number): string[] {
  return generateNKeysBetween(a ?? null, b ?? null, n);
}

export const compareKeys = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/** Highest key among the items, or null. */
export function highestKey(items: ReadonlyArray<{ index: string }>): string | null {
  let best: string | null = null;
  for (const it of items) if (best === null || it.index > best) best = it.index;
  return best;
}

export function lowestKey(items: ReadonlyArray<{ index: string }>): string | null {
  let best: string | null = null;
  for (const it of items) if (best === null || it.index < best) best = it.index;
  return best;
}
