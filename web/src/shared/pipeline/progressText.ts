// Reading the switch progress text and writing remaining-time estimates.

export type ParsedProgress =
  | { kind: 'count'; label: string; current: number; total: number }
  | { kind: 'found'; label: string; found: number }
  | { kind: 'indeterminate'; label: string };

const num = (s: string) => Number(s.replace(/,/g, ''));

export function parseProgress(text: string | null | undefined, fallback: string): ParsedProgress {
  if (text) {
    let m = /^(.*?)\s*\(([\d,]+) \/ ([\d,]+)\)\s*$/.exec(text);
    if (m) return { kind: 'count', label: m[1]!, current: num(m[2]!), total: num(m[3]!) };
    m = /^(.*?)\s*\(([\d,]+) files? found\)\s*$/.exec(text);
    if (m) return { kind: 'found', label: m[1]!, found: num(m[2]!) };
    m = /^(.*?)\.{2,}$/.exec(text);
    if (m) return { kind: 'indeterminate', label: m[1]! };
  }
  return { kind: 'indeterminate', label: fallback };
}

export function formatEta(seconds: number): string {
  if (seconds < 5) return 'almost done';
  if (seconds < 60) return `~${Math.ceil(seconds)}s remaining`;
  const m = Math.round(seconds / 60);
  if (m < 60) return `~${m} min remaining`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `~${h}h remaining` : `~${h}h ${r}m remaining`;
}

/** Remaining seconds from the first (time, value) seen and the latest one; null until known. */
export class CountEta {
  private first: { time: number; value: number } | null = null;

  estimate(current: number, total: number, now: number): number | null {
    if (!this.first) this.first = { time: now, value: current };
    const grown = current - this.first.value;
    const elapsed = now - this.first.time;
    if (grown <= 0 || elapsed <= 1000) return null;
    return Math.max(0, (total - current) / (grown / (elapsed / 1000)));
  }
}
