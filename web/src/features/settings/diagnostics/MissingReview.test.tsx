import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import { overlayStack } from '../../../stores/overlayStack';
import { workspaceStore } from '../../../stores/workspaceStore';
import { OverlayHost } from '../../../ui/OverlayHost';
import { ToastHost } from '../../../ui/toast';
import { runReconcile, type MissingCandidate } from '../../../screens/roots/reconcile';
import { filterRows, reviewKind, reviewRows, selectedIds, withAdded } from './reviewModel';
import './register';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());

const candidates = (n: number, prefix = 'image'): MissingCandidate[] =>
  Array.from({ length: n }, (_, i) => ({ id: `id-${i}`, name: `${prefix}-${i}.jpg`, path: i % 2 ? '/Folder A' : '/Folder B', rootId: null }));

function renderHosts() {
  render(<><OverlayHost /><ToastHost /></>);
}

async function reconcileFinding(missing: MissingCandidate[], synced = { newFiles: 0, updatedFiles: 0 }) {
  bridge.on('db_reconcile_workspace', () => ({ ...synced, missingCandidates: missing }));
  bridge.on('db_refresh_workspace_counts', () => null);
  await act(async () => { await runReconcile('u', 'w', '/art'); });
}

beforeEach(() => {
  resetFakeBackend(fakeNative(new FakeDisk().add('/art')));
  overlayStack.getState().dismissAll();
  workspaceStore.setState({ workspace: { id: 'w', kind: 'workspace', name: 'Art', rootPath: '/art' } as never, pipelineLockCount: 0, pipelineActive: false });
});

describe('the review rules', () => {
  it('takes the short review up to 100 candidates and the long one above', () => {
    expect(reviewKind(1)).toBe('short');
    expect(reviewKind(100)).toBe('short');
    expect(reviewKind(101)).toBe('long');
  });

  it('filters by name or location, ignoring case, and adds the filtered rows to the selection', () => {
    const rows = reviewRows([
      { id: 'a', name: 'Sunset.JPG', path: '/Trips/Beach' },
      { id: 'b', name: 'portrait.png', path: '/Studio' },
      { id: 'c', name: 'beach ball.png', path: '/Toys' },
    ], []);
    expect(filterRows(rows, 'BEACH').map((r) => r.id)).toEqual(['a', 'c']);
    expect(filterRows(rows, 'sunset').map((r) => r.id)).toEqual(['a']);
    expect(filterRows(rows, '')).toHaveLength(3);
    expect(filterRows(rows, 'nothing')).toEqual([]);
    expect(selectedIds(rows, withAdded(new Set(['b']), filterRows(rows, 'beach')))).toEqual(['a', 'b', 'c']);
  });

  it('shows the root label with the folder path, the label alone at the top of a root', () => {
    const roots = [{ id: 'r1', path: '/pictures/art', alias: null }, { id: 'r2', path: '/mnt/Refs', alias: 'Refs drive' }];
    const rows = reviewRows([
      { id: 'a', name: 'x.jpg', path: '/Folder', rootId: 'r2' },
      { id: 'b', name: 'y.jpg', path: '/', rootId: null },
      { id: 'c', name: 'z.jpg', path: '/Sketches/Old', rootId: 'r1' },
    ], roots);
    expect(rows.map((r) => r.location)).toEqual(['Refs drive/Folder', 'art', 'art/Sketches/Old']);
    expect(reviewRows([{ id: 'd', name: 'w.jpg', path: '/Folder 01' }], [roots[0]!])[0]!.location).toBe('art/Folder 01');
    expect(filterRows(rows, 'REFS').map((r) => r.id)).toEqual(['a']);
  });
});

describe('the short review', () => {
  it('opens for 100 missing files with all selected, and moves the selected ones to the trash', async () => {
    renderHosts();
    bridge.on('db_apply_reconcile_deletions', (a) => (a.ids as string[]).length);
    await reconcileFinding(candidates(100));
    const review = await screen.findByTestId('missing-review-short');
    expect(within(review).getByText('Missing files detected')).toBeInTheDocument();
    expect(within(review).getByText('100 / 100 selected')).toBeInTheDocument();
    expect(within(review).getAllByTestId('missing-review-row')).toHaveLength(100);
    // A click on a row toggles it.
    fireEvent.click(within(review).getByText('image-3.jpg'));
    expect(within(review).getByText('99 / 100 selected')).toBeInTheDocument();
    fireEvent.click(within(review).getByRole('button', { name: 'Move 99 to trash' }));
    expect(await screen.findByText('Moved 99 items to trash')).toBeInTheDocument();
    const ids = bridge.callsOf('db_apply_reconcile_deletions')[0]!.ids as string[];
    expect(ids).toHaveLength(99);
    expect(ids).not.toContain('id-3');
    await waitFor(() => expect(screen.queryByTestId('missing-review-short')).toBeNull());
    await waitFor(() => expect(bridge.callsOf('db_refresh_workspace_counts')).toEqual([{ workspaceId: 'w' }]));
  });

  it('cannot move with nothing selected; "Keep all" deletes nothing', async () => {
    renderHosts();
    bridge.on('db_apply_reconcile_deletions', () => 0);
    await reconcileFinding(candidates(3), { newFiles: 2, updatedFiles: 1 });
    const review = await screen.findByTestId('missing-review-short');
    fireEvent.click(within(review).getByLabelText('Deselect all'));
    expect(within(review).getByText('0 / 3 selected')).toBeInTheDocument();
    const move = within(review).getByTestId('missing-review-move');
    expect(move).toBeDisabled();
    fireEvent.click(move);
    expect(screen.getByTestId('missing-review-short')).toBeInTheDocument();
    fireEvent.click(within(review).getByRole('button', { name: 'Keep all' }));
    expect(await screen.findByText('Workspace synced — 2 new / 1 updated. Kept all missing.')).toBeInTheDocument();
    expect(screen.queryByTestId('missing-review-short')).toBeNull();
    expect(bridge.callsOf('db_apply_reconcile_deletions')).toEqual([]);
  });

  it('keeps the review open with its selection when the deletion fails, and refuses closing meanwhile', async () => {
    renderHosts();
    let fail: (e: unknown) => void = () => undefined;
    bridge.on('db_apply_reconcile_deletions', () => new Promise((_, reject) => { fail = reject; }));
    await reconcileFinding(candidates(4));
    const review = await screen.findByTestId('missing-review-short');
    fireEvent.click(within(review).getByText('image-0.jpg'));
    fireEvent.click(within(review).getByRole('button', { name: 'Move 3 to trash' }));
    expect(await within(review).findByText('Moving to trash...')).toBeInTheDocument();
    expect(overlayStack.getState().pop()).toBe(false);
    fireEvent.keyDown(review, { key: 'Escape' });
    expect(screen.getByTestId('missing-review-short')).toBeInTheDocument();
    await act(async () => { fail('disk I/O error'); });
    expect(await screen.findByText('Failed to apply deletions')).toBeInTheDocument();
    expect(within(review).getByText('3 / 4 selected')).toBeInTheDocument();
    expect(within(review).getByRole('button', { name: 'Move 3 to trash' })).toBeEnabled();
    // The guard is gone again: Escape now closes, keeping everything.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await screen.findByText('Kept all missing items')).toBeInTheDocument();
    expect(screen.queryByTestId('missing-review-short')).toBeNull();
  });
});

describe('the long review', () => {
  it('opens for 101 missing files, filters them and selects the filtered rows', async () => {
    renderHosts();
    await reconcileFinding([...candidates(100), { id: 'odd', name: 'Needle.png', path: '/Elsewhere', rootId: null }]);
    const review = await screen.findByTestId('missing-review-long');
    expect(within(review).getByText('Review missing files')).toBeInTheDocument();
    expect(within(review).getByText(/^101 entries in lumora's database/)).toBeInTheDocument();
    expect(within(review).queryAllByTestId('missing-review-row').length).toBeLessThan(101);
    fireEvent.click(within(review).getByRole('button', { name: 'Deselect all' }));
    expect(within(review).getByText('0 / 101 selected')).toBeInTheDocument();
    fireEvent.change(within(review).getByPlaceholderText('Filter by name or path...'), { target: { value: 'NEEDLE' } });
    fireEvent.click(await within(review).findByRole('button', { name: 'Select filtered (1)' }));
    expect(within(review).getByText('1 / 101 selected')).toBeInTheDocument();
    fireEvent.change(within(review).getByPlaceholderText('Filter by name or path...'), { target: { value: 'zzz' } });
    expect(await within(review).findByText('No items match "zzz".')).toBeInTheDocument();
    expect(within(review).getByRole('button', { name: 'Move 1 to trash' })).toBeEnabled();
  });
});

describe('a resync without missing files', () => {
  it('opens no review and says the workspace is up to date', async () => {
    renderHosts();
    await reconcileFinding([]);
    expect(await screen.findByText('Workspace up to date')).toBeInTheDocument();
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });
});
