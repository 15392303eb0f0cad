// The Auto Tagger page against the fake back end: models and downloads, the
// run form's settings per workspace, tag rules, suggestions and the deck.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import type { Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { toast } from '../../ui/toast';
import { AiPage } from './AiPage';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), errorPersistent: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));
configure({ asyncUtilTimeout: 5000 });
// The slider measures its thumb.
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const comp = (id: string, name: string, installed: boolean) => ({ id, name, description: '', approxSizeMb: 100, files: [], installed });
let installed: string[];
let downloads: unknown[];
let pending: number;
let queue: unknown[];

function serve() {
  bridge.on('ai_get_status', () => ({
    runtimeInstalled: installed.includes('runtime'),
    components: [comp('runtime', 'Tagging engine', installed.includes('runtime')), comp('embeddings', 'General tags', installed.includes('embeddings')),
      comp('ocr', 'Text reader', installed.includes('ocr')), comp('captions', 'Captions', false)],
    device: { cpuCores: 8, totalRamMb: 16384, suggestedTier: 'basic' },
  }));
  bridge.on('ai_get_downloads', () => downloads);
  bridge.on('ai_get_pipeline_progress', () => ({ state: 'idle' }));
  bridge.on('ai_get_candidate_counts', () => ({ untaggedImages: 3, staleContainers: 1, pendingReview: pending }));
  bridge.on('ai_get_embedding_count', () => 2);
  bridge.on('ai_get_review_folders', () => []);
  bridge.on('ai_get_tag_rules', () => ({ blacklist: ['text'], mappings: [] }));
  bridge.on('ai_list_output_tags', () => [{ name: 'sky', source: 'general' }, { name: 'blue_sky', source: 'general' }, { name: 'skyline', source: 'art' }, { name: 'husky', source: 'character' }]);
  bridge.on('ai_get_review_queue', ({ offset }) => (offset === 0 ? queue : []));
  bridge.on('ai_save_review', () => null).on('ai_unreview', () => null).on('ai_download_component', () => null).on('ai_cancel_download', () => null);
}

function mount(ws = 'w1') {
  workspaceStore.setState({ workspace: { id: ws, kind: 'workspace', name: 'W', rootPath: '/r', dataPath: '/d', userId: 'u' } as Workspace });
  return render(
    <QueryClientProvider client={queryClient}>
      <MemoryRouter><TooltipProvider><AiPage /><OverlayHost /></TooltipProvider></MemoryRouter>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  bridge.reset();
  queryClient.clear();
  useAppStore.setState({ data: {} as never });
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.neutral).mockClear();
  installed = [];
  downloads = [];
  pending = 0;
  queue = [];
  serve();
});

describe('Setup', () => {
  it('with nothing installed: recommends the tier, Pipeline and Review wait, captions never listed', async () => {
    mount();
    expect(await screen.findByRole('button', { name: 'Install recommended (3)' })).toBeVisible();
    expect(screen.getByText('Your machine (8 cores, 16 GB RAM) is suited for the Basic set. Everything runs offline.')).toBeVisible();
    expect(screen.getByRole('tab', { name: 'Pipeline' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('tab', { name: 'Review' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.queryByText('Captions')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Install recommended (3)' }));
    await waitFor(() => expect(bridge.callsOf('ai_download_component')).toEqual([{ componentId: 'runtime' }, { componentId: 'embeddings' }, { componentId: 'ocr' }]));
  });

  it('a download shows its progress and cancels; a failed one shows its text and Download again', async () => {
    downloads = [
      { componentId: 'embeddings', phase: 'downloading', receivedBytes: 5 * 1_048_576, totalBytes: 10 * 1_048_576, currentFile: 'm.onnx' },
      { componentId: 'ocr', phase: 'error', receivedBytes: 0, totalBytes: 0, currentFile: '', error: 'connection reset' },
    ];
    mount();
    const card = within(await screen.findByTestId('ai-model-embeddings'));
    expect(card.getByText('5 MB / 10 MB')).toBeVisible();
    expect(card.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '50');
    fireEvent.click(card.getByRole('button', { name: 'Cancel General tags' }));
    await waitFor(() => expect(bridge.callsOf('ai_cancel_download')).toEqual([{ componentId: 'embeddings' }]));
    const failed = within(screen.getByTestId('ai-model-ocr'));
    expect(failed.getByText('Download failed. Check your connection and retry.')).toHaveAttribute('title', 'connection reset');
    expect(failed.getByText('Not installed')).toBeVisible();
    expect(failed.getByRole('button', { name: 'Download Text reader' })).toBeVisible();
  });

  it('a file the mirror refused is named with the server\'s answer', async () => {
    const error = 'download https://mirror.test/models/ocr/rec.onnx: HTTP 404 Not Found';
    downloads = [{ componentId: 'ocr', phase: 'error', receivedBytes: 0, totalBytes: 0, currentFile: 'rec.onnx', error }];
    mount();
    const failed = within(await screen.findByTestId('ai-model-ocr'));
    expect(failed.getByText('Download failed: the server refused rec.onnx (HTTP 404 Not Found).')).toHaveAttribute('title', error);
  });

  it('a back end without the AI commands reads as nothing installed', async () => {
    bridge.reset();
    mount();
    expect(await screen.findByText('Tag, describe, and index your library with local models.', { exact: false })).toBeVisible();
    expect(screen.getByRole('tab', { name: 'Pipeline' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('tab', { name: 'Pipeline' })).toHaveAttribute('title', 'Download the tagging engine and at least one model in Setup first.');
  });
});

describe('Pipeline settings per workspace', () => {
  it('stores threshold and scope under the workspace, and a new workspace starts from the defaults', async () => {
    installed = ['runtime', 'embeddings'];
    const view = mount('w1');
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Pipeline' })).not.toHaveAttribute('aria-disabled'));
    fireEvent.click(screen.getByRole('tab', { name: 'Pipeline' }));
    const slider = await screen.findByRole('slider', { name: 'Tag confidence threshold' });
    fireEvent.keyDown(slider, { key: 'ArrowRight' });
    expect(useAppStore.getState().data['aiThreshold-w1']).toBe(0.55);
    fireEvent.click(screen.getByRole('radio', { name: 'Selected folders' }));
    expect(useAppStore.getState().data['aiScopeMode-w1']).toBe('folders');
    expect(screen.getByText('No folders chosen yet. Pick folders to tag just those and their subfolders.')).toBeVisible();
    expect(screen.getByRole('button', { name: 'Start tagging' })).toBeDisabled();
    expect(await screen.findByText('2 images searchable by meaning.')).toBeVisible();
    view.unmount();
    mount('w2');
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Pipeline' })).not.toHaveAttribute('aria-disabled'));
    fireEvent.click(screen.getByRole('tab', { name: 'Pipeline' }));
    expect(await screen.findByText('50%')).toBeVisible();
    expect(screen.getByRole('radio', { name: 'Everything' })).toHaveAttribute('aria-checked', 'true');
    expect(await screen.findByText('3 images to tag · 1 folder/canvas summaries to refresh')).toBeVisible();
  });
});

describe('Configure', () => {
  it('suggestions by keys, block, and a failed save keeps the edits', async () => {
    mount();
    fireEvent.click(await screen.findByRole('tab', { name: 'Configure' }));
    const field = await screen.findByRole('combobox', { name: 'Tag to block' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'sky' } });
    const list = await screen.findByRole('listbox');
    expect(within(list).getAllByRole('option').map((o) => o.firstChild?.textContent)).toEqual(['skyline', 'blue_sky', 'husky']);
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    fireEvent.keyDown(field, { key: 'Enter' });
    const blocked = screen.getByRole('list', { name: 'Blocked tags' });
    expect(within(blocked).getAllByRole('listitem').map((l) => l.firstChild?.textContent)).toEqual(['text', 'blue_sky']);
    fireEvent.change(field, { target: { value: '  dark  sky ' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(field, { target: { value: 'Dark-Sky' } });
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(within(blocked).getAllByRole('listitem').map((l) => l.firstChild?.textContent)).toEqual(['text', 'blue_sky', 'dark-sky']);
    bridge.on('ai_save_tag_rules', () => { throw 'rules file is read-only'; });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('rules file is read-only'));
    expect(within(blocked).getAllByRole('listitem')).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(within(screen.getByRole('list', { name: 'Blocked tags' })).getAllByRole('listitem').map((l) => l.firstChild?.textContent)).toEqual(['text']);
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
  });
});

describe('the review deck', () => {
  const item = (id: string) => ({ id, kind: 'file', name: `${id}.png`, thumbnailExt: 'webp', inferredTags: JSON.stringify([{ t: 'sky', c: 0.9 }, { t: 'tree', c: 0.4 }]) });

  async function openDeck() {
    installed = ['runtime', 'embeddings'];
    pending = 3;
    queue = [item('a'), item('b'), item('c')];
    mount();
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Review' })).not.toHaveAttribute('aria-disabled'));
    fireEvent.click(screen.getByRole('tab', { name: 'Review' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review' }));
    await screen.findByTestId('ai-current-card');
  }
  const current = () => screen.getByTestId('ai-current-card').textContent;
  const counts = () => screen.getByTestId('ai-review-counts').textContent;
  const press = (key: string, o: KeyboardEventInit = {}) => act(() => { window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...o })); });
  const later = () => act(async () => { vi.advanceTimersByTime(100); });

  it('accepts by key with the kept tags, skips, undoes an accept with unreview; Enter twice at once accepts one', async () => {
    await openDeck();
    vi.useFakeTimers({ toFake: ['performance'] });
    try {
      expect(current()).toBe('a.png');
      press('Enter');
      press('Enter');
      await waitFor(() => expect([current(), counts()]).toEqual(['b.png', '1 reviewed · 2 left']));
      expect(bridge.callsOf('ai_save_review')).toEqual([{ save: { workspaceId: 'w1', entityId: 'a', selectedTags: ['sky'], description: null, ocrText: null } }]);
      await later();
      press('Backspace');
      expect(current()).toBe('c.png');
      await later();
      press('z', { ctrlKey: true });
      expect(current()).toBe('b.png');
      await later();
      press('z', { ctrlKey: true });
      expect([current(), counts()]).toEqual(['a.png', '0 reviewed · 3 left']);
      await waitFor(() => expect(bridge.callsOf('ai_unreview')).toEqual([{ workspaceId: 'w1', entityId: 'a' }]));
      await later();
      press('z', { ctrlKey: true });
      expect(toast.neutral).toHaveBeenCalledWith('Nothing to undo');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed save keeps the card, its edits and the undo stack; quick-mode letters toggle chips; Escape asks before leaving', async () => {
    let fail = true;
    bridge.on('ai_save_review', () => { if (fail) throw 'database is locked'; return null; });
    await openDeck();
    vi.useFakeTimers({ toFake: ['performance'] });
    try {
      press('Backspace');
      expect(current()).toBe('b.png');
      await later();
      press('2');
      press('a'); // the first hidden chip, "tree", becomes searchable
      const kept = () => [...document.querySelectorAll('[data-section="kept"] .ai-rchip-main span:not(.ai-muted)')].map((e) => e.textContent);
      expect(kept()).toEqual(['sky', 'tree']);
      press('ArrowRight');
      await waitFor(() => expect(toast.error).toHaveBeenCalledWith('database is locked'));
      expect(screen.getByTestId('ai-save-error')).toHaveTextContent('database is locked');
      expect([current(), counts(), kept()]).toEqual(['b.png', '0 reviewed · 3 left', ['sky', 'tree']]);
      // The skip before it is still the last move.
      await later();
      press('z', { ctrlKey: true });
      expect(current()).toBe('a.png');
      await later();
      press('Backspace');
      await later();
      fail = false;
      press('2');
      press('a');
      press('Enter');
      await waitFor(() => expect(current()).toBe('c.png'));
      expect(bridge.callsOf('ai_save_review').at(-1)).toEqual({ save: { workspaceId: 'w1', entityId: 'b', selectedTags: ['sky', 'tree'], description: null, ocrText: null } });
      expect(screen.queryByTestId('ai-save-error')).toBeNull();
      await later();
      press('Escape');
      expect(screen.getByRole('alertdialog', { name: 'Exit review?' })).toBeVisible();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Exit' }));
      press('Escape');
      expect(screen.queryByRole('alertdialog')).toBeNull();
      press('Escape');
      press('Enter');
      expect(screen.queryByTestId('ai-review')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
