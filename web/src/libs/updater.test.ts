import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { PluginError } from '../platform/errors';
import { UPDATE_CHECK_INTERVAL_MS, checkForUpdate, registerUpdateOffer, resetUpdaterForTests, startUpdateChecker } from './updater';

vi.mock('../platform/invoke', () => fakeInvokeModule());
const plugin = vi.hoisted(() => ({ handlers: new Map<string, () => unknown>(), calls: [] as string[] }));
vi.mock('../platform/plugin', () => ({
  pluginCall: async (op: string) => {
    plugin.calls.push(op);
    const h = plugin.handlers.get(op);
    if (!h) throw new Error('no handler ' + op);
    return h();
  },
}));
vi.mock('../platform/process', () => ({ relaunch: async () => { plugin.calls.push('process/restart'); } }));
const toasts = vi.hoisted(() => ({ actions: [] as Array<{ message: unknown; run: () => void }>, promises: [] as Array<Promise<unknown>> }));
vi.mock('../ui/toast', () => ({
  toast: {
    action: (message: unknown, _label: string, run: () => void) => toasts.actions.push({ message, run }),
    promise: (p: Promise<unknown>) => { toasts.promises.push(p); p.catch(() => undefined); },
  },
}));

beforeEach(() => {
  resetFakeBackend();
  resetUpdaterForTests();
  plugin.handlers.clear();
  plugin.calls.length = 0;
  toasts.actions.length = 0;
  toasts.promises.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.on('clear_session_marker', () => null);
  plugin.handlers.set('app/info', () => ({ name: 'lumora', version: '1.3.1', identifier: 'x', updates: true, feedback: false }));
});
afterEach(() => { vi.useRealTimers(); registerUpdateOffer(null); });

describe('update checks', () => {
  it('offers an update once; a failed install lets the next check offer it again', async () => {
    plugin.handlers.set('updater/check', () => ({ version: '1.4.0' }));
    plugin.handlers.set('updater/download_and_install', () => { throw new Error('signature mismatch'); });
    await checkForUpdate();
    await checkForUpdate();
    expect(toasts.actions.map((a) => a.message)).toEqual(['Update v1.4.0 available']);
    expect(plugin.calls.filter((c) => c === 'updater/check')).toHaveLength(1);
    toasts.actions[0]!.run();
    await expect(toasts.promises[0]).rejects.toThrow('signature mismatch');
    expect(bridge.callsOf('clear_session_marker')).toHaveLength(0);
    await checkForUpdate();
    expect(toasts.actions).toHaveLength(2);
  });

  it('installs, clears the session marker, then restarts', async () => {
    plugin.handlers.set('updater/check', () => ({ version: '2.0.0' }));
    plugin.handlers.set('updater/download_and_install', () => null);
    await checkForUpdate();
    toasts.actions[0]!.run();
    await toasts.promises[0];
    expect(bridge.calls.map((c) => c.command)).toEqual(['clear_session_marker']);
    expect(plugin.calls).toEqual(['updater/check', 'updater/download_and_install', 'process/restart']);
  });

  it('shows nothing and stops checking when the build has no updater', async () => {
    vi.useFakeTimers();
    plugin.handlers.set('updater/check', () => { throw new PluginError('updater/check', 'unknown plugin operation: updater/check', 404); });
    const stop = startUpdateChecker();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
    expect(plugin.calls).toEqual(['app/info', 'updater/check']);
    expect(toasts.actions).toHaveLength(0);
    stop();
  });

  it('never checks when the build names no update feed', async () => {
    vi.useFakeTimers();
    for (const info of [{ name: 'lumora', version: '1', identifier: 'x', updates: false }, { name: 'lumora', version: '1', identifier: 'x' }]) {
      plugin.handlers.set('app/info', () => info);
      plugin.handlers.set('updater/check', () => null);
      const stop = startUpdateChecker();
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
      stop();
    }
    expect(plugin.calls.filter((c) => c === 'updater/check')).toEqual([]);
  });

  it('checks again every six hours while nothing was announced', async () => {
    vi.useFakeTimers();
    plugin.handlers.set('updater/check', () => null);
    const stop = startUpdateChecker();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
    expect(plugin.calls).toEqual(['app/info', 'updater/check', 'updater/check', 'updater/check']);
    stop();
  });

  it('an answer no newer than the running version is not offered', async () => {
    for (const version of ['1.3.1', '1.0.0', 'not-a-version']) {
      plugin.handlers.set('updater/check', () => ({ version, currentVersion: '1.3.1' }));
      await checkForUpdate();
    }
    expect(toasts.actions).toHaveLength(0);
    plugin.handlers.set('updater/check', () => ({ version: '1.3.2', currentVersion: '1.3.1' }));
    await checkForUpdate();
    expect(toasts.actions.map((a) => a.message)).toEqual(['Update v1.3.2 available']);
  });

  it('"Update now" goes through the offer: later shows the toast again, install installs', async () => {
    const offers: Array<{ version: string; install: () => void; later: () => void }> = [];
    registerUpdateOffer((update, install, later) => offers.push({ version: update.version, install, later }));
    plugin.handlers.set('updater/check', () => ({ version: '1.4.0', currentVersion: '1.3.1', notes: 'Fixes' }));
    plugin.handlers.set('updater/download_and_install', () => null);
    await checkForUpdate();
    toasts.actions[0]!.run();
    expect(offers.map((o) => o.version)).toEqual(['1.4.0']);
    expect(plugin.calls).toEqual(['updater/check']);
    offers[0]!.later();
    expect(toasts.actions).toHaveLength(2);
    // Still announced: no second check meanwhile.
    await checkForUpdate();
    expect(plugin.calls).toEqual(['updater/check']);
    toasts.actions[1]!.run();
    offers[1]!.install();
    await toasts.promises[0];
    expect(plugin.calls).toEqual(['updater/check', 'updater/download_and_install', 'process/restart']);
  });
});
