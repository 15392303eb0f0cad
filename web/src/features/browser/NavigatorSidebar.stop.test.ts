import { describe, expect, it, vi } from 'vitest';
import { stopTaggingRun, taggingRunning } from './NavigatorSidebar';

describe('the tagging run seen from the workspace switch', () => {
  it('counts every state from admission to the end of the summaries as running', async () => {
    const cases: Array<[unknown, boolean]> = [
      [{ state: 'loading' }, true],
      [{ state: 'running' }, true],
      [{ state: 'paused' }, true],
      [{ state: 'containers' }, true],
      [{ state: 'idle' }, false],
      [{ state: 'done' }, false],
      [{ state: 'cancelled' }, false],
      [{ state: 'error' }, false],
      [null, false],
    ];
    for (const [answer, running] of cases) expect(await taggingRunning(async () => answer)).toBe(running);
    expect(await taggingRunning(() => Promise.reject(new Error('404')))).toBe(false);
  });

  it('asks the run to stop and resolves only once it has stopped', async () => {
    const states = ['running', 'running', 'cancelled'];
    const cancel = vi.fn(async () => null);
    const ask = vi.fn(async () => ({ state: states.shift() ?? 'cancelled' }));
    await stopTaggingRun(cancel, ask, 1);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledTimes(3);
    expect(cancel.mock.invocationCallOrder[0] ?? Infinity).toBeLessThan(ask.mock.invocationCallOrder[0] ?? -Infinity);
  });
});
