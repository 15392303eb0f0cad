import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import type { User, Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { applyScreenshotHotkey, resetScreenshotHotkeyForTests, takeScreenshot } from './screenshotHotkey';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const toasts = vi.hoisted(() => ({ list: [] as string[] }));
vi.mock('../../ui/toast', () => {
  const push = (m: unknown) => { toasts.list.push(String(m)); };
  return { toast: { success: push, error: push, neutral: push } };
});
const shortcuts = vi.hoisted(() => ({ registered: [] as string[], refusal: null as string | null, handler: null as null | ((e: { shortcut: string; state: string }) => void) }));
vi.mock('../../platform/globalShortcut', async (original) => ({
  ...(await original<typeof import('../../platform/globalShortcut')>()),
  register: async (s: string, handler: (e: { shortcut: string; state: string }) => void) => {
    if (shortcuts.refusal) throw new Error(shortcuts.refusal);
    shortcuts.registered.push(s);
    shortcuts.handler = handler;
  },
  unregisterAll: async () => { shortcuts.registered = []; },
}));

const user = (prefs: Record<string, unknown>) => ({ id: 'u1', kind: 'user', name: 'Dee', preferences: prefs }) as unknown as User;

beforeEach(() => {
  bridge.reset();
  toasts.list = [];
  shortcuts.registered = [];
  shortcuts.refusal = null;
  shortcuts.handler = null;
  resetScreenshotHotkeyForTests();
  userStore.setState({ user: user({ screenshotSavePath: '/lib/Shots', screenshotHotkey: 'Ctrl+Shift+S' }) });
  workspaceStore.setState({ workspace: { id: 'ws1', rootPath: '/lib' } as Workspace });
});

describe('a screenshot press', () => {
  it('captures into the save folder, queued for the open workspace', async () => {
    bridge.on('capture', () => ({ path: '/lib/Shots/s.png', width: 1, height: 1, size: 9 }));
    await takeScreenshot();
    expect(bridge.callsOf('capture')).toEqual([{ savePath: '/lib/Shots', importParams: { workspaceId: 'ws1', folderPath: '/Shots', parentId: null } }]);
    expect(toasts.list).toEqual(['Screenshot saved!']);
  });

  it.each([
    ['no save path', () => userStore.setState({ user: user({}) }), 'Screenshot failed: No save path configured'],
    ['no workspace', () => workspaceStore.setState({ workspace: undefined }), 'Screenshot failed: No active workspace'],
  ])('with %s captures nothing', async (_what, arrange, text) => {
    arrange();
    await takeScreenshot();
    expect(bridge.callsOf('capture')).toEqual([]);
    expect(toasts.list).toEqual([text]);
  });

  it('says so when the capture fails (no display)', async () => {
    bridge.on('capture', () => { throw 'Screen capture is not available without a display'; });
    await takeScreenshot();
    expect(toasts.list).toEqual(['Screenshot failed. Check settings.']);
  });
});

describe('the hotkey registration', () => {
  it('registers once, captures on a press, and confirms a later change only', async () => {
    bridge.on('capture', () => ({ path: '/lib/Shots/s.png', width: 1, height: 1, size: 9 }));
    await applyScreenshotHotkey('Ctrl+Shift+S');
    expect(shortcuts.registered).toEqual(['Ctrl+Shift+S']);
    await applyScreenshotHotkey('Ctrl+Shift+S');
    expect(shortcuts.registered).toEqual(['Ctrl+Shift+S']);
    shortcuts.handler!({ shortcut: 'Ctrl+Shift+S', state: 'Pressed' });
    await vi.waitFor(() => expect(toasts.list).toEqual(['Screenshot saved!']));
    await applyScreenshotHotkey('Alt+F5');
    expect(shortcuts.registered).toEqual(['Alt+F5']);
    expect(toasts.list).toContain('Registered hotkey: Alt+F5');
  });

  it.each([
    ['"Ctrl+Shift+S" is already registered by another program', 'Hotkey "Ctrl+Shift+S" is already in use by another app.'],
    ['invalid shortcut "Ctrl+Shift+S": something', 'Failed to register hotkey "Ctrl+Shift+S"'],
  ])('a refusal (%s) toasts %s', async (refusal, text) => {
    shortcuts.refusal = refusal;
    expect(await applyScreenshotHotkey('Ctrl+Shift+S')).toBeNull();
    expect(toasts.list).toEqual([text]);
  });

  it('without grabs keeps the hotkey to the focused window, outside text fields', async () => {
    bridge.on('capture', () => ({ path: '/lib/Shots/s.png', width: 1, height: 1, size: 9 }));
    shortcuts.refusal = 'global shortcuts are not available here (they need an X11 desktop)';
    const remove = await applyScreenshotHotkey('Ctrl+Shift+S');
    expect(remove).toBeTypeOf('function');
    expect(toasts.list).toEqual([]);
    const input = document.body.appendChild(document.createElement('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyS', ctrlKey: true, shiftKey: true, bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyS', ctrlKey: true, bubbles: true }));
    expect(bridge.callsOf('capture')).toHaveLength(0);
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyS', ctrlKey: true, shiftKey: true }));
    await vi.waitFor(() => expect(bridge.callsOf('capture')).toHaveLength(1));
    remove!();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyS', ctrlKey: true, shiftKey: true }));
    expect(bridge.callsOf('capture')).toHaveLength(1);
    input.remove();
  });
});
