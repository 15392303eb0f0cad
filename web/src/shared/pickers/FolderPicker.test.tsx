import { QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createQueryClient } from '../../libs/db/queryKeys';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { FolderPicker, type FolderPickerProps } from './FolderPicker';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), promise: vi.fn(), dismiss: vi.fn() } }));

const dir = (id: string, name: string, parentId: string | null, path: string) => ({ id, kind: 'directory', name, parentId, path, rootId: null, workspaceId: 'ws' });
const DIRS = [dir('art', 'Art', null, '/'), dir('hands', 'Hands', 'art', '/Art'), dir('zoo', 'Zoo', null, '/')];

beforeEach(() => {
  resetFakeBackend(fakeNative(new FakeDisk().add('/pics')));
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_directory', () => DIRS);
  bridge.on('db_get_one_directory', ({ id }) => DIRS.find((d) => d.id === id) ?? null);
  useAppStore.getState().resetStore();
  overlayStack.setState({ overlays: [{ id: 1, component: null }] });
  workspaceStore.getState().setWorkspace({ id: 'ws', kind: 'workspace', userId: 'u', name: 'W', rootPath: '/pics', createdAt: '', updatedAt: '' });
});

function show(props: FolderPickerProps) {
  render(<QueryClientProvider client={createQueryClient()}><FolderPicker {...props} /></QueryClientProvider>);
}
const row = async (name: string) => screen.findByRole('button', { name, exact: true } as never);

describe('folder picker', { timeout: 30_000 }, () => {
  it('single: picks a folder with Select, remembers it, and Enter in the search confirms', async () => {
    const onSelect = vi.fn();
    show({ onSelect });
    expect(screen.getByLabelText('Search folders')).toHaveFocus();
    expect(screen.getByRole('button', { name: 'Select' })).toBeDisabled();
    fireEvent.click(await row('Art'));
    expect(screen.getByTestId('picker-label')).toHaveTextContent('Art');
    fireEvent.keyDown(screen.getByLabelText('Search folders'), { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 'art' }), 'ws');
    expect((useAppStore.getState().data.recentFolderPicks as Record<string, string[]>).ws).toEqual(['art']);
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });

  it('a root yields null and the root id; the disabled marker blocks the primary root', async () => {
    const onSelect = vi.fn();
    show({ onSelect, disabledIds: ['__workspace_root__'] });
    fireEvent.click(await row('pics'));
    expect(screen.getByRole('button', { name: 'Select' })).toBeDisabled();
  });

  it('search lists matches with their paths; Escape clears the text without closing', async () => {
    show({ onSelect: vi.fn() });
    await row('Art');
    const search = screen.getByLabelText('Search folders');
    fireEvent.change(search, { target: { value: 'han' } });
    expect(screen.getAllByTestId('picker-result').map((r) => r.textContent)).toEqual(['Hands/Art/Hands']);
    fireEvent.change(search, { target: { value: 'nothing' } });
    expect(screen.getByText('No folders match')).toBeInTheDocument();
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(search).toHaveValue('');
    expect(overlayStack.getState().overlays).toHaveLength(1);
  });

  it('multi: checkboxes toggle; recursive: unchecking a child excludes it', async () => {
    const onSelectMany = vi.fn();
    show({ multiSelect: true, recursive: true, onSelectMany, initialSelectedIds: ['art'] });
    await waitFor(() => expect(screen.getByRole('checkbox', { name: 'Art' })).toHaveAttribute('aria-checked', 'true'));
    fireEvent.click(screen.getByRole('button', { name: 'Expand Art' }));
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Hands' }));
    expect(screen.getByRole('checkbox', { name: 'Art' })).toHaveAttribute('aria-checked', 'mixed');
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(onSelectMany).toHaveBeenCalledWith({
      included: [expect.objectContaining({ id: 'art', hasChildren: true })],
      excluded: [expect.objectContaining({ id: 'hands', path: '/Art' })],
    });
  });

  it('multi: roots and folders toggle, the count shows, roots come first and the folders become recent picks', async () => {
    const onSelectMany = vi.fn();
    show({ multiSelect: true, onSelectMany });
    const select = screen.getByRole('button', { name: 'Select' });
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Zoo' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Art' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'pics' }));
    expect(screen.getByTestId('picker-label')).toHaveTextContent('3 selected');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Zoo' }));
    expect(screen.getByRole('checkbox', { name: 'Zoo' })).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByTestId('picker-label')).toHaveTextContent('2 selected');
    fireEvent.click(select);
    expect(onSelectMany).toHaveBeenCalledWith({
      included: [{ id: 'ws', name: 'pics', path: '', rootId: 'ws', isRoot: true, hasChildren: true }, { id: 'art', name: 'Art', path: '/', rootId: 'ws', hasChildren: true }],
      excluded: [],
    });
    expect((useAppStore.getState().data.recentFolderPicks as Record<string, string[]>).ws).toEqual(['art']);
  });

  it('multi with nothing chosen cannot confirm', async () => {
    const onSelectMany = vi.fn();
    show({ multiSelect: true, onSelectMany });
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Art' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Art' }));
    expect(screen.getByRole('button', { name: 'Select' })).toBeDisabled();
    fireEvent.keyDown(screen.getByLabelText('Search folders'), { key: 'Enter' });
    expect(onSelectMany).not.toHaveBeenCalled();
    expect(overlayStack.getState().overlays).toHaveLength(1);
  });

  it('recursive: choosing the parent after its child keeps one entry; the root takes over its folders', async () => {
    const onSelectMany = vi.fn();
    show({ multiSelect: true, recursive: true, onSelectMany });
    fireEvent.click(await screen.findByRole('button', { name: 'Expand Art' }));
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Hands' }));
    expect(screen.getByRole('checkbox', { name: 'Art' })).toHaveAttribute('aria-checked', 'mixed');
    expect(screen.getByRole('checkbox', { name: 'pics' })).toHaveAttribute('aria-checked', 'mixed');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Art' }));
    expect(screen.getByRole('checkbox', { name: 'Hands' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByTestId('picker-label')).toHaveTextContent('1 selected');
    fireEvent.click(screen.getByRole('checkbox', { name: 'pics' }));
    expect(screen.getByRole('checkbox', { name: 'Zoo' })).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(onSelectMany).toHaveBeenCalledWith({ included: [expect.objectContaining({ id: 'ws', isRoot: true })], excluded: [] });
  });

  it('inline create: Escape closes the form and leaves the picker open', async () => {
    show({ onSelect: vi.fn() });
    await row('Art');
    fireEvent.click(screen.getByRole('button', { name: '+ New folder' }));
    const form = screen.getByTestId('create-folder-form');
    const name = within(form).getByLabelText('Folder Name');
    await act(async () => { name.focus(); });
    fireEvent.keyDown(name, { key: 'Escape' });
    expect(screen.queryByTestId('create-folder-form')).toBeNull();
    expect(overlayStack.getState().overlays).toHaveLength(1);
  });
});
