import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { ErrorBoundary } from '../../frame/ErrorBoundary';
import { canvasFallback, crashReportMessage, imageFallback, pipelineFallback, searchFallback } from '../../frame/fallbacks';
import { swallowWebviewKeys } from '../keys';
import { nextPageKey, routeStateOf } from '../../frame/useAppNavigation';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { imageRecordKey } from '../../features/viewer/ImagePage';
import { toast } from '../../ui/toast';
import { ChangePoller, SUPPRESS_MS } from './changePolling';
import { placeMenu } from '../../frame/ContextMenuHost';
import { handleShortcut, setShortcutAction } from '../../frame/hotkeys';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), loading: vi.fn(), dismiss: vi.fn() } }));
vi.mock('../../screens/roots/askConfirm', () => ({ askConfirm: vi.fn(async () => true) }));

beforeEach(() => {
  resetFakeBackend(fakeNative(new FakeDisk().add('/r1', '/r2')));
  vi.mocked(toast.action).mockClear();
  vi.mocked(toast.error).mockClear();
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});

describe('change polling', () => {
  let clock = 1000;
  const poller = (o: Partial<ConstructorParameters<typeof ChangePoller>[0]> = {}) =>
    new ChangePoller({ roots: ['/r1', '/r2'], userId: 'u', workspaceId: 'w', workspaceRoot: '/r1', now: () => clock, ...o });

  it('raises the toast when any root changed, and not when none did', async () => {
    bridge.on('check_fs_changes', ({ path }) => ({ hasChanges: path === '/r2', events: [] }));
    expect(await poller().poll()).toBe(true);
    expect(toast.action).toHaveBeenCalledWith('File changes detected', 'Resync', expect.any(Function), 'fs-change-notification');
    bridge.on('check_fs_changes', () => ({ hasChanges: false }));
    expect(await poller().poll()).toBe(false);
  });

  it('a failing check counts as nothing and polling goes on', async () => {
    bridge.on('check_fs_changes', ({ path }) => { if (path === '/r1') throw 'watcher gone'; return { hasChanges: false }; });
    expect(await poller().poll()).toBe(false);
  });

  it('one poll at a time', async () => {
    const waiting: Array<() => void> = [];
    const release = () => waiting.forEach((r) => r());
    bridge.on('check_fs_changes', () => new Promise((r) => { waiting.push(() => r({ hasChanges: true })); }));
    const p = poller();
    const first = p.poll();
    expect(await p.poll()).toBe(false);
    release();
    await first;
  });

  it('an import drained by the poll suppresses prompts for three seconds', async () => {
    bridge.on('check_fs_changes', () => ({ hasChanges: true, events: [1, 2] }));
    const p = poller({ drain: async () => 2 });
    expect(await p.poll()).toBe(false);
    expect(bridge.callsOf('check_fs_changes')).toHaveLength(2);
    clock += SUPPRESS_MS - 1;
    const calls = bridge.calls.length;
    expect(await p.poll()).toBe(false);
    expect(bridge.calls.length).toBe(calls);
  });

  it('no drain while a pipeline runs; no poll while an import suppresses', async () => {
    bridge.on('check_fs_changes', () => ({ hasChanges: false }));
    const drain = vi.fn(async () => 0);
    await poller({ drain, pipelineActive: () => true }).poll();
    expect(drain).not.toHaveBeenCalled();
    bridge.reset();
    expect(await poller({ importSuppressed: () => true }).poll()).toBe(false);
    expect(bridge.calls).toEqual([]);
  });

  it('a failed resync shows its text, resumes every watcher and suppresses', async () => {
    bridge.on('db_reconcile_workspace', () => { throw 'disk I/O error'; })
      .on('pause_watching', () => null).on('resume_watching', () => null).on('check_fs_changes', () => ({ hasChanges: true }));
    const p = poller();
    await p.askAndResync();
    expect(toast.error).toHaveBeenCalledWith('Failed to sync workspace: disk I/O error');
    expect(bridge.callsOf('pause_watching')).toEqual([{ path: '/r1' }, { path: '/r2' }]);
    expect(bridge.callsOf('resume_watching')).toEqual([{ path: '/r1' }, { path: '/r2' }]);
    expect(workspaceStore.getState().pipelineActive).toBe(false);
    expect(await p.poll()).toBe(false);
    clock += SUPPRESS_MS;
    expect(await p.poll()).toBe(true);
  });

  it('start and stop watch every root; failures are logged, not thrown', async () => {
    bridge.on('watch_dir', ({ path }) => { if (path === '/r2') throw 'no inotify'; return null; }).on('stop_watching', () => null);
    const p = poller();
    await p.start();
    await p.stop();
    expect(bridge.callsOf('watch_dir')).toHaveLength(2);
    expect(bridge.callsOf('stop_watching')).toHaveLength(2);
  });
});

describe('crash boundaries', () => {
  function Bomb({ on }: { on: boolean }) {
    if (on) throw new Error('texture failed');
    return <p>canvas ok</p>;
  }

  it('keeps the error inside, resets by Try again and by a new reset key', () => {
    const onError = vi.fn();
    function Page() {
      const [id, setId] = useState('c1');
      const [broken, setBroken] = useState(true);
      return (
        <>
          <button type="button" onClick={() => { setBroken(false); setId('c2'); }}>other canvas</button>
          <button type="button" onClick={() => setBroken(false)}>fix</button>
          <span>outside</span>
          <ErrorBoundary label="canvas-editor" resetKey={id} fallback={canvasFallback} onError={onError}><Bomb on={broken} /></ErrorBoundary>
        </>
      );
    }
    const { unmount } = render(<Page />);
    expect(screen.getByText('The canvas crashed')).toBeInTheDocument();
    expect(screen.getByText('outside')).toBeInTheDocument();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalled();
    fireEvent.click(screen.getByText('other canvas'));
    expect(screen.getByText('canvas ok')).toBeInTheDocument();
    unmount();

    render(<ErrorBoundary fallback={canvasFallback}><Bomb on /></ErrorBoundary>);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('The canvas crashed')).toBeInTheDocument();
  });

  it('the pipeline fallback frees the pipeline locks', () => {
    workspaceStore.getState().acquirePipelineLock();
    let broken = true;
    function Card() { if (broken) throw new Error('x'); return <p>card</p>; }
    render(<ErrorBoundary label="pipeline-progress" fallback={pipelineFallback}><Card /></ErrorBoundary>);
    expect(screen.getByText('Pipeline UI crashed')).toBeInTheDocument();
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(workspaceStore.getState().pipelineActive).toBe(false);
    expect(screen.getByText('card')).toBeInTheDocument();
  });

  it('the image fallback drops the cached record, then retries; it steps back', async () => {
    // The record the page renders is cached for long: a retry over it would fail again.
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
    const key = imageRecordKey('f1', '', null, 'w1');
    let stored = { name: 'broken' };
    function Viewer() {
      const record = useQuery({ queryKey: key, queryFn: async () => stored });
      if (record.data?.name === 'broken') throw new Error('decode failed');
      return <p>{record.data ? 'viewer ok' : 'loading'}</p>;
    }
    const forget = () => client.removeQueries({ queryKey: key, exact: true });
    const back = vi.spyOn(window.history, 'back').mockImplementation(() => undefined);
    const { unmount } = render(
      <QueryClientProvider client={client}><ErrorBoundary label="image-viewer" fallback={imageFallback(forget)}><Viewer /></ErrorBoundary></QueryClientProvider>,
    );
    expect(await screen.findByText('Failed to render image')).toBeInTheDocument();
    expect(screen.getByText('The image viewer hit an error. The file itself is unchanged.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Go back' }));
    expect(back).toHaveBeenCalledTimes(1);
    stored = { name: 'fixed' };
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('viewer ok')).toBeInTheDocument();
    expect(client.getQueryData(key)).toEqual({ name: 'fixed' });
    unmount();
    back.mockRestore();
  });

  it('the search fallback closes search and resets', () => {
    let broken = true;
    const closeSearch = vi.fn(() => { broken = false; });
    function Search() { if (broken) throw new Error('bad query tree'); return <p>search ok</p>; }
    render(<ErrorBoundary label="search-overlay" fallback={searchFallback(closeSearch)}><Search /></ErrorBoundary>);
    expect(screen.getByText('Search crashed')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close search' }));
    expect(closeSearch).toHaveBeenCalledTimes(1);
    expect(screen.getByText('search ok')).toBeInTheDocument();
  });

  it('writes the bug report text', () => {
    const e = new Error('boom');
    e.stack = '';
    expect(crashReportMessage('search overlay', e)).toBe(
      '[Auto-filled from a crash in search overlay]\n\nError: boom\n\nStack:\n(no stack available)\n\n— Please describe what you were doing when this happened —\n',
    );
  });
});

describe('context menu placement', () => {
  it.each([
    ['inside', 100, 100, { left: 100, top: 100 }],
    ['bottom-right flips left and up', 1250, 780, { left: 1050, top: 480 }],
    ['top-left corner stays put', 0, 0, { left: 0, top: 0 }],
    ['flip never goes negative', 100, 790, { left: 100, top: 490 }],
    ['a point below a window that shrank', 100, 1100, { left: 100, top: 500 }],
    ['a point right of a window that shrank', 1500, 100, { left: 1080, top: 100 }],
  ])('%s', (_, x, y, want) => {
    expect(placeMenu(x, y, 200, 300, 1280, 800)).toEqual(want);
  });
  it('a menu bigger than the window is clamped at 0', () => {
    expect(placeMenu(300, 300, 500, 900, 600, 600)).toEqual({ left: 0, top: 0 });
  });
});

describe('keys', () => {
  const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { ...init, cancelable: true, bubbles: true });
    Object.defineProperty(e, 'target', { value: target });
    return e;
  };

  it.each(['F3', 'F5', 'F7'])('swallows %s', (key) => {
    const e = press({ key });
    swallowWebviewKeys(e);
    expect(e.defaultPrevented).toBe(true);
  });
  it.each(['f', 'g', 'p', 's', 'u', 'j'])('swallows Ctrl+%s', (key) => {
    const e = press({ key, ctrlKey: true });
    swallowWebviewKeys(e);
    expect(e.defaultPrevented).toBe(true);
  });
  it('leaves other keys alone', () => {
    const e = press({ key: 'a', ctrlKey: true });
    swallowWebviewKeys(e);
    expect(e.defaultPrevented).toBe(false);
  });

  it('a shortcut acts only with its action, its condition and outside text fields', () => {
    const ctx = { routeShowsFile: false, onTrashPage: false, workspaceOpen: true };
    const del = vi.fn();
    expect(handleShortcut(press({ key: 'Delete' }), ctx)).toBe(false);
    setShortcutAction('delete-selection', del);
    expect(handleShortcut(press({ key: 'Delete' }), ctx)).toBe(false);
    selectionStore.getState().setAll(['a']);
    expect(handleShortcut(press({ key: 'Delete' }), { ...ctx, onTrashPage: true })).toBe(false);
    expect(handleShortcut(press({ key: 'Delete' }), ctx, )).toBe(true);
    const input = document.createElement('input');
    expect(handleShortcut(press({ key: 'Delete' }, input), ctx)).toBe(false);
    expect(del).toHaveBeenCalledTimes(1);
    setShortcutAction('delete-selection', null);
    selectionStore.getState().clear();
  });
});

describe('route state', () => {
  it.each([
    ['/', '', 'dashboard'],
    ['/', '?path=%2FArt', 'file-browser'],
    ['/', '?sf=s1', 'smart-folder'],
    ['/trash-bin', '', 'trash-bin'],
    ['/nowhere', '', 'other'],
  ])('%s%s is %s', (path, search, page) => {
    expect(routeStateOf(path, search).currentPage).toBe(page);
  });
  it('reads the query', () => {
    expect(routeStateOf('/', '?path=%2FArt%2Fa.jpg&id=i1&kind=image&root=r1')).toMatchObject({
      currentFilePath: '/Art/a.jpg', currentFileId: 'i1', currentFileKind: 'image', currentRootId: 'r1',
    });
  });
  const at = (search: string, state: unknown = null) => ({ pathname: '/', search, state });
  it.each([
    ['a push', null, at('?id=b'), 'PUSH', '/?id=b'],
    ['a plain replace', '/?id=a', at('?id=b'), 'REPLACE', '/?id=b'],
    ['a replace that keeps the page', '/?id=a', at('?id=b', { keepPage: true }), 'REPLACE', '/?id=a'],
    ['Back onto an entry that kept its page', '/?id=c', at('?id=b', { keepPage: true }), 'POP', '/?id=b'],
    ['the first page, kept or not', null, at('?id=b', { keepPage: true }), 'REPLACE', '/?id=b'],
  ])('the page key after %s', (_what, previous, location, type, want) => {
    expect(nextPageKey(previous, location, type)).toBe(want);
  });
});
