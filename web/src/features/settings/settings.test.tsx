import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { defaultPreferences, type User, type Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { GRID_SAVE_DELAY_MS } from './gridDefaults';
import { GridSettings } from './GridSettings';
import { captureStep } from './hotkeyCapture';
import { rescanSummary } from './rescan';
import { HotkeyField, savePathLabel } from './ScreenshotSettings';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const register = vi.fn<(shortcuts: string | string[]) => Promise<void>>();
vi.mock('../../platform/globalShortcut', async (original) => ({
  ...(await original<typeof import('../../platform/globalShortcut')>()),
  register: (s: string | string[]) => register(s),
}));

const user = (prefs: Partial<User['preferences']> = {}): User =>
  ({ id: 'u1', kind: 'user', name: 'Ann', username: 'ann', preferences: { ...defaultPreferences(), ...prefs } }) as User;
const savedPrefs = () => bridge.callsOf('db_update_one').map((c) => {
  const p = (c.entity as { preferences: unknown }).preferences;
  return (typeof p === 'string' ? JSON.parse(p) : p) as User['preferences'];
});

beforeEach(() => {
  resetFakeBackend();
  register.mockReset();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_update_one', ({ entity }) => entity);
});

describe('hotkey capture', () => {
  const press = (over: Partial<KeyboardEvent>) => ({ key: '', code: '', repeat: false, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...over });

  it.each<[string, Partial<KeyboardEvent>, ReturnType<typeof captureStep>]>([
    ['Shift alone', { key: 'Shift', code: 'ShiftLeft', shiftKey: true }, { kind: 'partial', text: 'Shift + ...' }],
    ['Ctrl then Shift, in that order', { key: 'Shift', code: 'ShiftLeft', ctrlKey: true, shiftKey: true }, { kind: 'partial', text: 'Ctrl+Shift + ...' }],
    ['a modifier whose flag is not set yet', { key: 'Control', code: 'ControlLeft' }, { kind: 'partial', text: 'Ctrl + ...' }],
    ['Ctrl+Shift+S', { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }, { kind: 'done', combo: 'Ctrl+Shift+S' }],
    ['all four modifiers in the fixed order', { key: 'k', code: 'KeyK', metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }, { kind: 'done', combo: 'Ctrl+Shift+Alt+Super+K' }],
    ['the space bar', { key: ' ', code: 'Space', altKey: true }, { kind: 'done', combo: 'Alt+Space' }],
    ['a shifted digit stays the digit', { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, { kind: 'done', combo: 'Ctrl+Shift+1' }],
    ['a named key as it is', { key: 'F5', code: 'F5' }, { kind: 'done', combo: 'F5' }],
    ['a repeat', { key: 'S', code: 'KeyS', ctrlKey: true, repeat: true }, { kind: 'ignore' }],
    ['Tab alone leaves', { key: 'Tab', code: 'Tab' }, { kind: 'leave' }],
    ['Shift+Tab leaves', { key: 'Tab', code: 'Tab', shiftKey: true }, { kind: 'leave' }],
    ['Ctrl+Tab is taken', { key: 'Tab', code: 'Tab', ctrlKey: true }, { kind: 'done', combo: 'Ctrl+Tab' }],
    ['Escape alone leaves', { key: 'Escape', code: 'Escape' }, { kind: 'leave' }],
  ])('%s', (_name, e, want) => {
    expect(captureStep(press(e))).toEqual(want);
  });

  it('the field: empty text, capture on focus, Shift alone stores nothing, Ctrl+Shift+S stores it, repeats ignored', async () => {
    register.mockResolvedValue(undefined);
    act(() => userStore.getState().setUser(user({ screenshotHotkey: null })));
    render(<HotkeyField />);
    const field = screen.getByRole('textbox', { name: 'Global Hotkey' });
    expect(field).toHaveAttribute('placeholder', 'Click to set hotkey');
    act(() => field.focus());
    expect(field).toHaveAttribute('placeholder', 'Press keys...');
    fireEvent.keyDown(field, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    expect(field).toHaveValue('Shift + ...');
    fireEvent.keyDown(field, { key: 'Shift', code: 'ShiftLeft', shiftKey: true, repeat: true });
    expect(field).toHaveValue('Shift + ...');
    expect(userStore.getState().user?.preferences.screenshotHotkey).toBeNull();
    fireEvent.keyDown(field, { key: 'Control', code: 'ControlLeft', ctrlKey: true, shiftKey: true });
    expect(field).toHaveValue('Ctrl+Shift + ...');
    await act(async () => { fireEvent.keyDown(field, { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }); });
    // A repeat of the finished chord after capture ended changes nothing.
    fireEvent.keyDown(field, { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true, repeat: true });
    await vi.waitFor(() => expect(savedPrefs()).toHaveLength(1));
    expect(register).toHaveBeenCalledWith('Ctrl+Shift+S');
    expect(savedPrefs()[0]!.screenshotHotkey).toBe('Ctrl+Shift+S');
    expect(field).toHaveValue('Ctrl+Shift+S');
    expect(field).toHaveAttribute('placeholder', 'Click to set hotkey');
  });

  it.each([
    ['taken by another program', '"Ctrl+Shift+S" is already registered by another program', '"Ctrl+Shift+S" is already in use by another app. Try another combination.'],
    ['refused', 'the X server refused the grab', '"Ctrl+Shift+S" could not be registered. Try another combination.'],
  ])('a hotkey %s is reported in the field and the old one kept', async (_n, reason, shown) => {
    register.mockRejectedValue(new Error(reason));
    act(() => userStore.getState().setUser(user({ screenshotHotkey: 'Alt+F1' })));
    render(<HotkeyField />);
    const field = screen.getByRole('textbox', { name: 'Global Hotkey' });
    act(() => field.focus());
    await act(async () => { fireEvent.keyDown(field, { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }); });
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
    expect(field).toHaveValue('Alt+F1');
    expect(userStore.getState().user?.preferences.screenshotHotkey).toBe('Alt+F1');
    expect(savedPrefs()).toHaveLength(0);
  });

  it('where no global shortcut can be made the hotkey is stored anyway; Clear stores none', async () => {
    register.mockRejectedValue(new Error('global shortcuts are not available here (they need an X11 desktop)'));
    act(() => userStore.getState().setUser(user({ screenshotHotkey: null })));
    render(<HotkeyField />);
    const field = screen.getByRole('textbox', { name: 'Global Hotkey' });
    act(() => field.focus());
    await act(async () => { fireEvent.keyDown(field, { key: 'p', code: 'KeyP', altKey: true }); });
    await vi.waitFor(() => expect(savedPrefs().at(-1)?.screenshotHotkey).toBe('Alt+P'));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Clear' })); });
    await vi.waitFor(() => expect(savedPrefs().at(-1)?.screenshotHotkey).toBeNull());
  });
});

class NoResize { observe() {} unobserve() {} disconnect() {} }

describe('grid defaults', () => {
  beforeEach(() => { vi.stubGlobal('ResizeObserver', NoResize); });
  const ws = { id: 'ws1', kind: 'workspace', name: 'W', rootPath: '/lib', userId: 'u1', gridSettings: null } as unknown as Workspace;
  afterEach(() => {
    vi.useRealTimers();
    workspaceStore.getState().setWorkspace(undefined);
  });

  it('moving the image-size slider quickly saves once, 300 ms after the last movement, with the last value', async () => {
    vi.useFakeTimers();
    act(() => workspaceStore.getState().setWorkspace(ws));
    render(<GridSettings />);
    const thumb = screen.getByRole('slider', { name: 'Image Size' });
    act(() => thumb.focus());
    for (let i = 0; i < 5; i += 1) {
      fireEvent.keyDown(thumb, { key: 'ArrowRight' });
      await act(async () => { vi.advanceTimersByTime(GRID_SAVE_DELAY_MS - 50); });
    }
    // Shown at once, saved not yet.
    expect(thumb).toHaveAttribute('aria-valuenow', '250');
    expect(bridge.callsOf('db_update_one')).toHaveLength(0);
    await act(async () => { vi.advanceTimersByTime(49); });
    expect(bridge.callsOf('db_update_one')).toHaveLength(0);
    await act(async () => { vi.advanceTimersByTime(1); });
    await vi.waitFor(() => expect(bridge.callsOf('db_update_one')).toHaveLength(1));
    const saved = bridge.callsOf('db_update_one')[0]!.entity as { gridSettings: string };
    expect(JSON.parse(saved.gridSettings)).toMatchObject({ imageSize: 250, gap: 8, padding: 16, layoutMode: 'vertical' });
    await act(async () => { vi.advanceTimersByTime(1000); });
    expect(bridge.callsOf('db_update_one')).toHaveLength(1);
  });

  it('caption fields are saved in their fixed order whatever order they were picked in', async () => {
    vi.useFakeTimers();
    act(() => workspaceStore.getState().setWorkspace(ws));
    render(<GridSettings />);
    for (const name of ['Item count', 'Name', 'Dimensions']) fireEvent.click(screen.getByRole('button', { name }));
    expect(screen.getByRole('button', { name: 'Name' })).toHaveAttribute('aria-pressed', 'true');
    await act(async () => { vi.advanceTimersByTime(GRID_SAVE_DELAY_MS); });
    await vi.waitFor(() => expect(bridge.callsOf('db_update_one')).toHaveLength(1));
    const saved = bridge.callsOf('db_update_one')[0]!.entity as { gridSettings: string };
    expect(JSON.parse(saved.gridSettings).captionFields).toEqual(['name', 'dimensions', 'itemCount']);
  });

  it('closing the page saves a change still waiting', async () => {
    vi.useFakeTimers();
    act(() => workspaceStore.getState().setWorkspace(ws));
    const { unmount } = render(<GridSettings />);
    fireEvent.click(screen.getByRole('radio', { name: 'Justified' }));
    unmount();
    await vi.waitFor(() => expect(bridge.callsOf('db_update_one')).toHaveLength(1));
    expect(JSON.parse((bridge.callsOf('db_update_one')[0]!.entity as { gridSettings: string }).gridSettings).layoutMode).toBe('justified');
  });
});

describe('texts', () => {
  it.each([
    [{ scanned: 1234, tagsApplied: 10, tagsCreated: 0, ratingsApplied: 0, descriptionsApplied: 0, creatorsApplied: 0, sourcesApplied: 0, errors: 0 }, 'Rescanned 1,234 images — applied 10 tags'],
    [{ scanned: 5, tagsApplied: 2500, tagsCreated: 1200, ratingsApplied: 1, descriptionsApplied: 2, creatorsApplied: 3, sourcesApplied: 4, errors: 0 }, 'Rescanned 5 images — applied 2,500 tags (1,200 new) — 10 sidecar fields'],
    [{ scanned: 0, tagsApplied: 0, tagsCreated: 0, ratingsApplied: 0, descriptionsApplied: 0, creatorsApplied: 0, sourcesApplied: 0, errors: 3 }, 'Rescanned 0 images — applied 0 tags (3 errors)'],
  ])('re-scan summary %#', (r, text) => {
    expect(rescanSummary(r)).toBe(text);
  });

  it.each([
    ['/lib', null, 'No folder selected'],
    ['/lib', '/lib', '/'],
    ['/lib', '/lib/Shots/2026', '/Shots/2026'],
    ['/lib', '/library2/Shots', '/library2/Shots'],
    [undefined, '/elsewhere', '/elsewhere'],
  ])('save path under %s of %s', (root, path, shown) => {
    expect(savePathLabel(root, path)).toBe(shown);
  });
});

describe('openSettingsPage', () => {
  it('opens on General or the given section; an open page switches instead of stacking; closing forgets the section', async () => {
    const { overlayStack } = await import('../../stores/overlayStack');
    const { openSettingsPage } = await import('./openSettings');
    const { settingsPageStore } = await import('./pageStore');
    const { OverlayHost } = await import('../../ui/OverlayHost');
    vi.stubGlobal('ResizeObserver', NoResize);
    act(() => userStore.getState().setUser(user()));
    render(<OverlayHost />);
    act(() => openSettingsPage());
    expect(await screen.findByRole('heading', { name: 'General', level: 2 })).toBeInTheDocument();
    act(() => openSettingsPage('navigator'));
    expect(await screen.findByRole('heading', { name: 'Navigator', level: 2 })).toBeInTheDocument();
    expect(overlayStack.getState().overlays).toHaveLength(1);
    act(() => { overlayStack.getState().pop(); });
    expect(settingsPageStore.getState().overlayId).toBeNull();
    act(() => openSettingsPage('canvas'));
    expect(await screen.findByRole('heading', { name: 'Canvas', level: 2 })).toBeInTheDocument();
    act(() => overlayStack.getState().dismissAll());
  });
});
