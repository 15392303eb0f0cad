import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransportError, UnauthorizedError, invoke } from '.';
import { connectionState } from './connection';

// A back end that is gone until `back` is set, refusing or answering 401.
function deadBackend(how: 'refused' | 401) {
  const state = { back: false };
  const fetch = vi.fn(async () => {
    if (state.back) return new Response('{}', { status: 200 });
    if (how === 'refused') throw new TypeError('Failed to fetch');
    return new Response('"unauthorized"', { status: 401 });
  });
  vi.stubGlobal('fetch', fetch);
  return { fetch, state };
}

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

describe('a lost back end', () => {
  it.each([
    { how: 'refused' as const, error: TransportError },
    { how: 401 as const, error: UnauthorizedError },
  ])('($how) is one state: later calls stay home and one probe backs off to every 10 s', async ({ how, error }) => {
    const { fetch, state } = deadBackend(how);
    await expect(invoke('check_fs_changes', { path: '/a' })).rejects.toBeInstanceOf(error);
    expect(connectionState()).toBe('lost');
    // A poller ticking every 2 s for a minute sends nothing.
    for (let i = 0; i < 30; i++) {
      await expect(invoke('check_fs_changes', { path: '/a' })).rejects.toBeInstanceOf(TransportError);
    }
    expect(fetch).toHaveBeenCalledTimes(1);

    const probeTimes: number[] = [];
    fetch.mockImplementation(async () => {
      probeTimes.push(Date.now());
      if (state.back) return new Response('{}', { status: 200 });
      if (how === 'refused') throw new TypeError('Failed to fetch');
      return new Response('', { status: 401 });
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(60_000);
    const gaps = probeTimes.map((t, i) => t - (i === 0 ? start : probeTimes[i - 1]!));
    expect(gaps.slice(0, 5)).toEqual([1000, 2000, 4000, 8000, 10_000]);
    expect(gaps.every((g) => g >= 1000 && g <= 10_000)).toBe(true);
    expect((fetch.mock.calls as unknown as [string][]).slice(1).every(([url]) => url === '/ipc/get_system_info')).toBe(true);

    state.back = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(connectionState()).toBe('up');
    await expect(invoke('check_fs_changes', { path: '/a' })).resolves.toEqual({});
  });
});
