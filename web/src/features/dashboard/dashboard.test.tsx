import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity, User, Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { CustomizeDialog } from './CustomizeDialog';
import { DashboardPage, viewedName } from './DashboardPage';
import {
  countText, greetingAt, greetingLine, homeBackgroundKey, readHomeBackground, searchKeyHint, showsWhatsNewDot, SWATCHES, WHATS_NEW_SEEN_KEY,
} from './model';
import { CURRENT_RELEASE, RELEASE_NOTES, releaseDate } from './releaseNotes';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

// The picker is the asset picker's own business: here it only records how it was opened.
const pickers: Array<{ title?: string; onSelect: (e: Entity) => void }> = [];
vi.mock('../../shared/pickers/AssetPicker', () => ({ openImagePicker: (o: { title?: string; onSelect: (e: Entity) => void }) => { pickers.push(o); } }));

const at = (h: number, m = 0) => new Date(2026, 11, 19, h, m);

describe('greeting and hints', () => {
  it.each([
    [0, 0, 'Good morning'], [11, 59, 'Good morning'], [12, 0, 'Good afternoon'], [17, 59, 'Good afternoon'], [18, 0, 'Good evening'], [23, 59, 'Good evening'],
  ])('%i:%i is "%s"', (h, m, want) => {
    expect(greetingAt(at(h, m))).toBe(want);
  });

  it.each([[null, 'there'], [undefined, 'there'], ['', 'there'], ['   ', 'there'], ['Ann', 'Ann'], [' Ann ', 'Ann']])('the name %j is greeted as %s', (name, want) => {
    expect(greetingLine(at(9), name)).toBe(`Good morning, ${want}`);
  });

  it('shows the command key on Apple systems and Ctrl elsewhere', () => {
    expect(searchKeyHint('MacIntel')).toBe('⌘ K');
    expect(searchKeyHint('Linux x86_64')).toBe('Ctrl K');
    expect(searchKeyHint('Win32')).toBe('Ctrl K');
  });

  it('counts: grouped digits, a dash for a failed read, an ellipsis while loading', () => {
    expect(countText(1234567, false, 'en-US')).toBe('1,234,567');
    expect(countText(0, false, 'en-US')).toBe('0');
    expect(countText(undefined, true)).toBe('—');
    expect(countText(5, true)).toBe('—');
    expect(countText(undefined, false)).toBe('…');
  });
});

describe('stored configuration', () => {
  it('has the sixteen swatches in order', () => {
    expect(SWATCHES.map((s) => `${s.name} ${s.hex}`)).toEqual([
      'indigo #6366f1', 'blue #3b82f6', 'cyan #06b6d4', 'teal #14b8a6', 'emerald #10b981', 'green #22c55e', 'lime #84cc16', 'amber #f59e0b',
      'orange #f97316', 'red #ef4444', 'pink #ec4899', 'fuchsia #d946ef', 'purple #a855f7', 'gray #6b7280', 'black #000000', 'white #ffffff',
    ]);
  });

  it.each<[string, unknown, unknown]>([
    ['nothing stored', undefined, { mode: 'none' }],
    ['a colour', { mode: 'color', colorHex: '#3b82f6' }, { mode: 'color', colorHex: '#3b82f6' }],
    ['a colour that is not six hex digits', { mode: 'color', colorHex: 'red; background: url(x)' }, { mode: 'none' }],
    ['an image with its thumbnail type', { mode: 'image', imageId: 'i1', thumbnailExt: 'jpg' }, { mode: 'image', imageId: 'i1', thumbnailExt: 'jpg' }],
    ['an image without one', { mode: 'image', imageId: 'i1' }, { mode: 'image', imageId: 'i1', thumbnailExt: null }],
    ['an image without an id', { mode: 'image', imageId: '' }, { mode: 'none' }],
    ['an unknown mode', { mode: 'video' }, { mode: 'none' }],
    ['not an object', 'color', { mode: 'none' }],
  ])('home background: %s', (_n, stored, want) => {
    expect(readHomeBackground(stored)).toEqual(want);
  });

  it('the dot shows until the current release was opened', () => {
    expect(showsWhatsNewDot(CURRENT_RELEASE, undefined)).toBe(true);
    expect(showsWhatsNewDot(CURRENT_RELEASE, '1.3.0')).toBe(true);
    expect(showsWhatsNewDot(CURRENT_RELEASE, CURRENT_RELEASE)).toBe(false);
    // A build with a newer first entry brings it back.
    expect(showsWhatsNewDot('1.3.2', CURRENT_RELEASE)).toBe(true);
  });

  it('release notes: 22 entries newest first, one of them the extension\'s, dates as en-US', () => {
    expect(RELEASE_NOTES).toHaveLength(22);
    expect(CURRENT_RELEASE).toBe('1.3.1');
    const dates = RELEASE_NOTES.map((n) => n.date);
    expect([...dates].sort().reverse()).toEqual(dates);
    expect(RELEASE_NOTES.filter((n) => !/^\d/.test(n.version))).toHaveLength(1);
    for (const n of RELEASE_NOTES) {
      expect(n.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
      expect(n.highlights.length).toBeGreaterThan(0);
    }
    expect(new Set(RELEASE_NOTES.map((n) => n.version)).size).toBe(22);
    expect(releaseDate('2026-12-08')).toBe('Dec 8, 2026');
    expect(releaseDate('2026-01-01')).toBe('Jan 1, 2026');
  });

  it('canvas names lose their file ending', () => {
    expect(viewedName({ id: 'c', name: 'Board.lumora-canvas', fileType: 'canvas' } as unknown as Entity)).toBe('Board');
    expect(viewedName({ id: 'i', name: 'a.lumora-canvas.png', fileType: 'image' } as unknown as Entity)).toBe('a.lumora-canvas.png');
  });
});

class NoResize { observe() {} unobserve() {} disconnect() {} }

const WS = { id: 'ws1', kind: 'workspace', name: 'Studio', rootPath: '/lib', userId: 'u1', directoryCount: 1234 } as unknown as Workspace;
const user = (name: string) => ({ id: 'u1', kind: 'user', name, username: 'u', preferences: {} }) as unknown as User;

function mount() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider><MemoryRouter><DashboardPage /><OverlayHost /></MemoryRouter></TooltipProvider>
    </QueryClientProvider>,
  );
}

const tile = (stat: string) => document.querySelector<HTMLButtonElement>(`[data-testid="dashboard-tile"][data-stat="${stat}"]`)!;

describe('the dashboard page', () => {
  beforeEach(() => {
    vi.stubGlobal('ResizeObserver', NoResize);
    resetFakeBackend();
    for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_get_layout_descriptors', () => []);
    bridge.on('db_count_by_workspace', ({ kinds, fileTypes }) => {
      const k = `${(kinds as string[]).join()}/${((fileTypes as string[] | undefined) ?? []).join()}`;
      return ({ 'file/image': 12000, 'file/canvas': 3, 'tag/': 40, 'directory/': 33 } as Record<string, number>)[k] ?? 0;
    });
    act(() => {
      useAppStore.getState().resetStore();
      overlayStack.getState().dismissAll();
      userStore.getState().setUser(user('Ann'));
      workspaceStore.getState().setWorkspace(WS);
    });
  });

  it('shows nothing until a user and a workspace are known', () => {
    act(() => { userStore.getState().setUser(undefined); });
    mount();
    expect(screen.queryByTestId('dashboard')).toBeNull();
  });

  it('shows the counts, the workspace name and the greeting; no "Recently viewed" without history', async () => {
    act(() => { userStore.getState().setUser(user('')); });
    mount();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toMatch(/^Good (morning|afternoon|evening), there$/);
    expect(screen.getByText('Studio')).toBeInTheDocument();
    await waitFor(() => expect(tile('images').textContent).toBe(`${(12000).toLocaleString()}Images`));
    expect(tile('canvases').textContent).toBe('3Canvases');
    // Live, not the workspace row's stale stored total.
    expect(tile('folders').textContent).toBe('33Folders');
    expect(tile('tags').textContent).toBe('40Tags');
    expect(screen.getByTestId('dashboard-recent')).toBeInTheDocument();
    expect(await screen.findByText('No files yet. Add images or sync with disk to get started.')).toBeInTheDocument();
    expect(screen.queryByText('Recently viewed')).toBeNull();
    expect(screen.queryByTestId('dashboard-viewed')).toBeNull();
  });

  it('a count that fails shows "—" and the rest of the page stays', async () => {
    bridge.on('db_count_by_workspace', () => { throw new Error('database is locked'); });
    mount();
    await waitFor(() => expect(tile('images').textContent).toBe('—Images'));
    expect(tile('tags').textContent).toBe('—Tags');
    expect(tile('folders').textContent).toBe(`${(1234).toLocaleString()}Folders`);
    expect(screen.getByRole('button', { name: /Search your library/ })).toBeInTheDocument();
    expect(screen.getByTestId('dashboard-recent')).toBeInTheDocument();
  });

  it('lists the first eight recently viewed entries', () => {
    const entries = Array.from({ length: 11 }, (_, i) => ({ id: `e${i}`, kind: 'file', fileType: i === 0 ? 'canvas' : 'image', name: i === 0 ? 'Plan.lumora-canvas' : `p${i}.png`, path: '/refs', updatedAt: '2026-12-01T10:00:00.000Z' }));
    act(() => { useAppStore.getState().setData('history', { ws1: entries }); });
    mount();
    const rows = within(screen.getByTestId('dashboard-viewed')).getAllByTestId('dashboard-viewed-row');
    expect(rows).toHaveLength(8);
    expect(rows[0]!.textContent).toContain('Plan');
    expect(rows[0]!.textContent).not.toContain('.lumora-canvas');
  });

  it('a horizontal layout makes recent files a strip three rows high', () => {
    act(() => { workspaceStore.getState().setWorkspace({ ...WS, gridSettings: JSON.stringify({ layoutMode: 'horizontal', padding: 8 }) } as Workspace); });
    mount();
    const strip = screen.getByTestId('dashboard-recent-strip');
    expect(strip.style.height).toBe(`${3 * 180 + 2 * 10 + 2 * 8}px`);
    expect(within(strip).getByTestId('item-grid')).toHaveAttribute('data-layout', 'horizontal');
  });

  it('a tile stores the All Content filter', async () => {
    mount();
    fireEvent.click(tile('canvases'));
    expect(useAppStore.getState().data['filter-all-content']).toBe('canvas');
    fireEvent.click(tile('folders'));
    expect(useAppStore.getState().data['filter-all-content']).toBe('folders');
  });

  it('"What\'s new" stores the release as seen: the dot goes and stays away', () => {
    mount();
    expect(screen.getByTestId('whats-new-dot')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: "What's new" }));
    expect(useAppStore.getState().data[WHATS_NEW_SEEN_KEY]).toBe(CURRENT_RELEASE);
    expect(screen.queryByTestId('whats-new-dot')).toBeNull();
    expect(screen.getAllByTestId('release-note')).toHaveLength(22);
    expect(screen.getByRole('heading', { name: `What's new in lumora ${CURRENT_RELEASE}` })).toBeInTheDocument();
  });
});

describe('customize home', () => {
  beforeEach(() => {
    pickers.length = 0;
    act(() => { useAppStore.getState().resetStore(); workspaceStore.getState().setWorkspace(WS); });
  });
  const show = () => render(<TooltipProvider><CustomizeDialog workspace={WS} /></TooltipProvider>);
  const bgGroup = () => screen.getByRole('radiogroup', { name: 'Home background' });
  const stored = () => useAppStore.getState().data[homeBackgroundKey('ws1')];

  it('a cancelled image picker keeps the previous background; a picked image is stored', () => {
    show();
    fireEvent.click(within(bgGroup()).getByRole('radio', { name: 'Color' }));
    expect(stored()).toEqual({ mode: 'color', colorHex: '#6366f1' });
    fireEvent.click(screen.getByRole('button', { name: 'Use teal' }));
    expect(stored()).toEqual({ mode: 'color', colorHex: '#14b8a6' });

    fireEvent.click(within(bgGroup()).getByRole('radio', { name: 'Image' }));
    expect(pickers.at(-1)?.title).toBe('Choose a home background');
    // Cancelled: the picker never calls back.
    expect(stored()).toEqual({ mode: 'color', colorHex: '#14b8a6' });
    expect(within(bgGroup()).getByRole('radio', { name: 'Color' })).toHaveAttribute('aria-checked', 'true');

    act(() => pickers.at(-1)!.onSelect({ id: 'img9', thumbnailExt: 'jpg' } as unknown as Entity));
    expect(stored()).toEqual({ mode: 'image', imageId: 'img9', thumbnailExt: 'jpg' });
    // Back to colour starts from the last colour chosen.
    fireEvent.click(within(bgGroup()).getByRole('radio', { name: 'Color' }));
    expect(stored()).toEqual({ mode: 'color', colorHex: '#14b8a6' });
    fireEvent.click(within(bgGroup()).getByRole('radio', { name: 'None' }));
    expect(stored()).toEqual({ mode: 'none' });
  });

  it('the workspace icon: colour, emoji tab without a stored emoji, image only once chosen', () => {
    show();
    const group = screen.getByRole('radiogroup', { name: 'Workspace icon' });
    const icon = () => useAppStore.getState().data['workspace-icon-ws1'];
    fireEvent.click(within(group).getByRole('radio', { name: 'Color' }));
    expect(icon()).toEqual({ mode: 'color', colorHex: '#6366f1' });
    const swatches = within(screen.getByRole('group', { name: 'Icon colour' })).getAllByRole('button');
    expect(swatches.map((b) => b.getAttribute('aria-label'))).toEqual(SWATCHES.map((s) => `Use ${s.name}`));
    fireEvent.click(screen.getByRole('button', { name: 'Use white' }));
    expect(icon()).toEqual({ mode: 'color', colorHex: '#ffffff' });
    expect(screen.getByRole('button', { name: 'Use white' })).toHaveAttribute('aria-pressed', 'true');

    fireEvent.click(within(group).getByRole('radio', { name: 'Emoji' }));
    expect(screen.getByTestId('workspace-icon-emoji')).toHaveTextContent('🙂');
    expect(icon()).toEqual({ mode: 'color', colorHex: '#ffffff' });

    fireEvent.click(within(group).getByRole('radio', { name: 'Image' }));
    expect(pickers.at(-1)?.title).toBe('Choose a workspace icon');
    expect(icon()).toEqual({ mode: 'color', colorHex: '#ffffff' });
    act(() => pickers.at(-1)!.onSelect({ id: 'img1' } as unknown as Entity));
    expect(icon()).toEqual({ mode: 'image', imageId: 'img1' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(icon()).toEqual({ mode: 'default' });
  });
});
