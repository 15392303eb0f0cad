import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as dialog from '../../platform/dialog';
import type { ChooserListing, ChooserRequest } from '../../platform/dialog';
import { PluginError } from '../../platform/errors';
import { Chooser } from './Chooser';
import { normalizeAbsolute, passesFilter, resolveTyped, visibleEntries } from './chooserModel';

const request = (over: Partial<ChooserRequest> = {}): ChooserRequest => ({
  ticket: 't1', mode: 'folder', multiple: false, title: '', filters: [], start: '/home/u', defaultName: '', home: '/home/u', ...over,
});

// A small tree: /home/u/{Art/{refs}, notes.txt, photo.PNG}
const TREE: Record<string, Array<{ name: string; dir: boolean }>> = {
  '/home/u': [{ name: 'notes.txt', dir: false }, { name: 'photo.PNG', dir: false }, { name: 'art 10', dir: true }, { name: 'Art 9', dir: true }],
  '/home/u/Art 9': [{ name: 'refs', dir: true }],
  '/home/u/Art 9/refs': [],
  '/home/u/art 10': [],
  '/home': [{ name: 'u', dir: true }],
};

function fakeList(path: string): Promise<ChooserListing> {
  const entries = TREE[path];
  if (!entries) return Promise.reject(new PluginError('dialog/list', `Not a folder: ${path}`, 422));
  const parent = path === '/' ? null : path.slice(0, path.lastIndexOf('/')) || '/';
  return Promise.resolve({ path, parent, entries, truncated: false });
}

afterEach(() => vi.restoreAllMocks());

describe('chooser model', () => {
  it.each([
    ['~/Art', '/home/u/Art'],
    ['~', '/home/u'],
    ['sub/../other', '/cur/other'],
    ['  "/a b/c/"  ', '/a b/c'],
    ['file:///a%20b/c', '/a b/c'],
    ['/x//y/./z/..', '/x/y'],
    ['', null],
  ])('a typed %j is %j', (typed, resolved) => {
    expect(resolveTyped(typed, '/cur', '/home/u')).toBe(resolved);
  });

  it('keeps folders first in natural order and files by filter', () => {
    const shown = visibleEntries(TREE['/home/u']!, 'file', { name: 'Images', extensions: ['png', 'jpg'] });
    expect(shown.map((e) => e.name)).toEqual(['Art 9', 'art 10', 'photo.PNG']);
    expect(visibleEntries(TREE['/home/u']!, 'folder', undefined).every((e) => e.dir)).toBe(true);
    expect(passesFilter('a.tar.gz', { name: 'x', extensions: ['*'] })).toBe(true);
    expect(passesFilter('.png', { name: 'x', extensions: ['png'] })).toBe(false);
    expect(normalizeAbsolute('/..')).toBe('/');
  });
});

describe('in-page chooser', () => {
  it('goes into a sub-folder by keys and chooses the folder it shows', async () => {
    const onDone = vi.fn();
    render(<Chooser request={request()} list={fakeList} shortcuts={[]} onDone={onDone} />);
    const list = await screen.findByRole('listbox');
    await screen.findByText('Art 9');
    // The path field has the focus first; the listing holds folders only.
    expect(screen.getByLabelText('Path')).toHaveFocus();
    expect(screen.queryByText('notes.txt')).toBeNull();
    fireEvent.focus(list);
    fireEvent.keyDown(list, { key: 'Enter' });
    await screen.findByText('refs');
    expect(screen.getByLabelText('Path')).toHaveValue('/home/u/Art 9');
    fireEvent.keyDown(list, { key: 'Backspace' });
    await screen.findByText('art 10');
    // Natural order: "Art 9" before "art 10".
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(list).toHaveAttribute('aria-activedescendant', expect.stringContaining('-opt-1'));
    fireEvent.keyDown(list, { key: 'ArrowRight' });
    await waitFor(() => expect(screen.getByLabelText('Path')).toHaveValue('/home/u/art 10'));
    expect(screen.getByText('No sub-folders here.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Select folder' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(['/home/u/art 10']));
  });

  it('takes a typed path, shows why a bad one fails, and cancels on Escape', async () => {
    const onDone = vi.fn();
    render(<Chooser request={request()} list={fakeList} shortcuts={[]} onDone={onDone} />);
    await screen.findByText('Art 9');
    const field = screen.getByLabelText('Path');
    fireEvent.change(field, { target: { value: '~/Art 9/refs' } });
    fireEvent.submit(field);
    await waitFor(() => expect(field).toHaveValue('/home/u/Art 9/refs'));
    fireEvent.change(field, { target: { value: '/nowhere' } });
    fireEvent.submit(field);
    expect(await screen.findByRole('alert')).toHaveTextContent('Not a folder: /nowhere');
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    fireEvent.keyDown(field, { key: 'Escape' });
    window.removeEventListener('keydown', outside);
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(null));
    // The overlay below never sees the Escape that closed the chooser.
    expect(outside).not.toHaveBeenCalled();
  });

  it('keeps a path typed while the first folder is still loading', async () => {
    let answer!: () => void;
    const slow = (path: string) => new Promise<ChooserListing>((resolve) => { answer = () => void fakeList(path).then(resolve); });
    render(<Chooser request={request()} list={slow} shortcuts={[]} onDone={vi.fn()} />);
    const field = screen.getByLabelText('Path');
    fireEvent.change(field, { target: { value: '/home/u/Ar' } });
    await act(async () => answer());
    await screen.findByText('Art 9');
    expect(field).toHaveValue('/home/u/Ar');
  });

  it('a path typed and entered before the first folder answers is kept: the late answer brings no home listing', async () => {
    // Each listing waits until the test answers it, the start folder's first.
    const waiting: Array<() => void> = [];
    const held = (path: string) => new Promise<ChooserListing>((resolve, reject) => {
      waiting.push(() => void fakeList(path).then(resolve, reject));
    });
    const list = vi.fn(held);
    render(<Chooser request={request({ start: '/home/u/gone' })} list={list} shortcuts={[]} onDone={vi.fn()} />);
    const field = screen.getByLabelText('Path');
    fireEvent.change(field, { target: { value: '/home/u/Art 9' } });
    fireEvent.submit(field);
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    // The start folder's answer (it is gone) comes after the typed one was asked.
    await act(async () => waiting[0]!());
    await act(async () => waiting[1]!());
    await screen.findByText('refs');
    expect(list.mock.calls.map((c) => c[0])).toEqual(['/home/u/gone', '/home/u/Art 9']);
    expect(field).toHaveValue('/home/u/Art 9');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a shortcut taken before the start folder answers (it is gone) stays: no home listing comes after it', async () => {
    const waiting: Array<() => void> = [];
    const list = vi.fn((path: string) => new Promise<ChooserListing>((resolve, reject) => {
      waiting.push(() => void fakeList(path).then(resolve, reject));
    }));
    render(<Chooser request={request({ start: '/home/u/gone' })} list={list} shortcuts={[{ label: 'Art', path: '/home/u/Art 9' }]} onDone={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Art' }));
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    await act(async () => waiting[1]!());
    await screen.findByText('refs');
    await act(async () => waiting[0]!());
    expect(list.mock.calls.map((c) => c[0])).toEqual(['/home/u/gone', '/home/u/Art 9']);
    expect(screen.getByLabelText('Path')).toHaveValue('/home/u/Art 9');
  });

  it('shows a refused answer and stays open', async () => {
    const onDone = vi.fn(() => Promise.reject(new PluginError('dialog/answer', 'No such folder: /home/u', 422)));
    render(<Chooser request={request()} list={fakeList} shortcuts={[{ label: 'Art', path: '/home/u/Art 9' }]} onDone={onDone} />);
    await screen.findByText('Art 9');
    fireEvent.click(screen.getByRole('button', { name: 'Art' }));
    await screen.findByText('refs');
    fireEvent.click(screen.getByRole('button', { name: 'Select folder' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No such folder: /home/u');
    expect(screen.getByTestId('chooser')).toBeInTheDocument();
  });

  it('opens files with the request filter and several at once', async () => {
    const onDone = vi.fn();
    render(<Chooser request={request({ mode: 'file', multiple: true, filters: [{ name: 'Text', extensions: ['txt'] }, { name: 'All', extensions: ['*'] }] })}
      list={fakeList} shortcuts={[]} onDone={onDone} />);
    await screen.findByText('notes.txt');
    expect(screen.queryByText('photo.PNG')).toBeNull();
    fireEvent.change(screen.getByLabelText('File type'), { target: { value: '1' } });
    fireEvent.click(screen.getByText('notes.txt'));
    fireEvent.click(screen.getByText('photo.PNG'), { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(['/home/u/notes.txt', '/home/u/photo.PNG']));
  });
});

describe('dialog calls without a native dialog', () => {
  it('run the chooser under the ticket and answer as the native dialog does', async () => {
    const calls: Array<[string, unknown]> = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      const args = JSON.parse(init.body as string) as Record<string, unknown>;
      calls.push([url, args]);
      const value = url.endsWith('/dialog/open') ? { chooser: request() } : args.paths;
      return new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    dialog.setChooserPresenter(async (req, submit) => submit([req.home + '/Art 9']));
    await expect(dialog.open({ directory: true })).resolves.toBe('/home/u/Art 9');
    expect(calls.map((c) => c[0])).toEqual(['/plugin/dialog/open', '/plugin/dialog/answer']);
    expect(calls[1]![1]).toEqual({ ticket: 't1', paths: ['/home/u/Art 9'] });

    // No chooser in this window: the ticket is freed and the call fails (callers toast it).
    dialog.setChooserPresenter(null);
    await expect(dialog.open({ directory: true })).rejects.toBeInstanceOf(PluginError);
    expect(calls.at(-1)![1]).toEqual({ ticket: 't1', paths: null });
    vi.unstubAllGlobals();
  });
});

describe('presented chooser', () => {
  it('mounts above the page and unmounts once answered', async () => {
    const { presentChooser } = await import('./present');
    vi.spyOn(dialog, 'listFolder').mockImplementation((_t, path) => fakeList(path));
    let done: Promise<unknown> = Promise.resolve();
    act(() => {
      done = presentChooser(request(), async (paths) => paths);
    });
    await screen.findByText('Art 9');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await expect(done).resolves.toBeNull();
    await waitFor(() => expect(document.querySelector('.chooser-host')).toBeNull());
  });
});
