import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { queryClient } from '../libs/db/queryKeys';
import { userStore } from '../stores/userStore';
import { workspaceStore } from '../stores/workspaceStore';
import PopoutApp, { POPOUT_BIND_TIMEOUT_MS, installWindowMover, readPopoutParams } from './PopoutApp';

vi.mock('../platform/invoke', () => fakeInvokeModule());
const win = vi.hoisted(() => ({ show: vi.fn(async () => undefined), close: vi.fn(async () => undefined), startDragging: vi.fn(async () => undefined) }));
vi.mock('../platform/window', () => ({ getCurrentWindow: () => win, windowLabel: () => 'viewer-i1' }));
vi.mock('../platform/events', () => ({ listen: async () => () => undefined, emit: async () => undefined }));

const user = { id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: '{}' };
const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Art', rootPath: '/pics' };

beforeEach(() => {
  resetFakeBackend();
  queryClient.clear();
  userStore.getState().setUser(undefined);
  workspaceStore.getState().setWorkspace(undefined);
  win.show.mockClear();
  win.startDragging.mockClear();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_user', () => [user]);
  window.history.replaceState(null, '', '/?label=viewer-i1&kind=image&id=i1&path=%2Fa%2Fb.png&workspaceId=w1');
});
afterEach(() => vi.useRealTimers());

describe('pop-out window', () => {
  it('reads its start parameters with defaults', () => {
    expect(readPopoutParams('?kind=canvas&id=c1')).toEqual({ kind: 'canvas', id: 'c1', path: '', workspaceId: '' });
    expect(readPopoutParams('?kind=video')).toEqual({ kind: 'image', id: '', path: '', workspaceId: '' });
  });

  it('binds to the open workspace without switching, then shows the window', async () => {
    bridge.on('db_get_many_workspace', () => [ws]);
    render(<PopoutApp />);
    await waitFor(() => expect(workspaceStore.getState().workspace?.id).toBe('w1'));
    expect(userStore.getState().user?.id).toBe('u1');
    await waitFor(() => expect(win.show).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf('db_switch_workspace')).toEqual([]);
    expect(document.querySelector('.popout-content')).toHaveAttribute('data-path', '/a/b.png');
  });

  it('says so when the workspace is gone after 30 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.on('db_get_many_workspace', () => []);
    render(<PopoutApp />);
    await waitFor(() => expect(userStore.getState().user?.id).toBe('u1'));
    await act(async () => { await vi.advanceTimersByTimeAsync(POPOUT_BIND_TIMEOUT_MS + 10); });
    expect(await screen.findByText('Could not open this viewer')).toBeInTheDocument();
    expect(win.show).toHaveBeenCalledTimes(1);
  });

  it('drags the window while Ctrl and Shift are held', () => {
    const drag = vi.fn(async () => undefined);
    const stop = installWindowMover(drag);
    fireEvent.keyDown(window, { key: 'Shift', ctrlKey: true, shiftKey: true });
    expect(document.documentElement).toHaveAttribute('data-window-drag');
    fireEvent.pointerDown(document.body, { button: 0, ctrlKey: true, shiftKey: true });
    expect(drag).toHaveBeenCalledTimes(1);
    fireEvent.keyUp(window, { key: 'Shift', ctrlKey: true, shiftKey: false });
    expect(document.documentElement).not.toHaveAttribute('data-window-drag');
    fireEvent.pointerDown(document.body, { button: 0 });
    expect(drag).toHaveBeenCalledTimes(1);
    stop();
  });
});
