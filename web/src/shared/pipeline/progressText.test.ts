import { describe, expect, it } from 'vitest';
import { CountEta, formatEta, parseProgress } from './progressText';

describe('switch progress text', () => {
  it.each([
    ['Migrating workspace database... (1,234 / 5,000)', { kind: 'count', label: 'Migrating workspace database...', current: 1234, total: 5000 }],
    ['Scanning (1 file found)', { kind: 'found', label: 'Scanning', found: 1 }],
    ['Scanning (12 files found)', { kind: 'found', label: 'Scanning', found: 12 }],
    ['Opening workspace database...', { kind: 'indeterminate', label: 'Opening workspace database' }],
    ['Workspace ready', { kind: 'indeterminate', label: 'Loading your workspace' }],
    [null, { kind: 'indeterminate', label: 'Loading your workspace' }],
  ])('%j', (text, parsed) => {
    expect(parseProgress(text, 'Loading your workspace')).toEqual(parsed);
  });

  it.each([
    [4.9, 'almost done'], [5, '~5s remaining'], [59.2, '~60s remaining'], [90, '~2 min remaining'],
    [3540, '~59 min remaining'], [3570, '~1h remaining'], [3600, '~1h remaining'], [5400, '~1h 30m remaining'],
  ])('eta %d s → %s', (s, text) => {
    expect(formatEta(s)).toBe(text);
  });
});

describe('switch progress estimate', () => {
  it('waits for growth and a second, then divides what is left by the rate', () => {
    const eta = new CountEta();
    expect(eta.estimate(100, 1100, 0)).toBeNull();
    expect(eta.estimate(100, 1100, 5000)).toBeNull();
    expect(eta.estimate(150, 1100, 800)).toBeNull();
    // 400 more in 2 s: 200 per second, 600 left.
    expect(eta.estimate(500, 1100, 2000)).toBe(3);
  });
});
