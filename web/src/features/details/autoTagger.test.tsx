// The Auto Tagger's suggestions and wipe in the item details, against the fake
// back end: each gesture sends its command and the panel shows the new state.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import type { Entity, User } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { toast } from '../../ui/toast';
import { row, serveAiReview, setUpLibrary, WS, type Library } from '../../shared/items/library.testkit';
import { ItemDetailsPanel } from './ItemDetailsPanel';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
configure({ asyncUtilTimeout: 5000 });
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));

const SUGGESTED = JSON.stringify([{ t: 'sunset', c: 0.91, s: ['tagger'] }, { t: 'beach', c: 0.4, s: ['tagger'] }]);
let library: Library;
let tags: Entity[];
beforeEach(() => {
  queryClient.clear();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  library = setUpLibrary([
    row('i', 'file', '/', 'a.png', { fileType: 'image', contentTags: '["gone"]', inferredTags: SUGGESTED, inferredTagsText: 'sunset', inferredDescription: 'a beach', inferredOcrText: 'EXIT' }),
  ]);
  serveAiReview(library);
  userStore.getState().setUser({ id: 'u1', kind: 'user', name: 'Ann' } as unknown as User);
  tags = [{ id: 't-sky', kind: 'tag', name: 'Sky', workspaceId: WS } as Entity];
  bridge.on('db_get_many_tag', ({ filter }) => tags.filter((t) => !(filter as { name?: string }).name || t.name === (filter as { name?: string }).name));
  bridge.on('db_create_one_tag', ({ entity }) => { tags.push(entity as Entity); return entity; });
  bridge.on('db_get_many_tag_hierarchy', () => []).on('db_get_many_tag_group', () => []).on('db_get_many_tag_link', () => []);
  bridge.on('db_get_many_creator', () => []);
});

function mount() {
  return render(
    <QueryClientProvider client={queryClient}>
      <MemoryRouter><TooltipProvider><ItemDetailsPanel path="/" name="" fileId="i" /><OverlayHost /></TooltipProvider></MemoryRouter>
    </QueryClientProvider>,
  );
}
const panel = () => within(document.querySelector('[data-section-id="suggestions"]') as HTMLElement);
const shown = (group: string) => [...document.querySelectorAll(`[data-group="${group}"] .suggest-chip__name`)].map((e) => e.textContent);
const saved = () => library.rows.get('i')!;

async function editing() {
  mount();
  await waitFor(() => expect(shown('searchable')).toEqual(['sunset']));
  fireEvent.click(panel().getByRole('button', { name: 'Edit' }));
}

describe('suggestions in the item details', () => {
  it('hidden → searchable, searchable → hidden, deleted; each saved and shown afresh', async () => {
    await editing();
    fireEvent.click(panel().getByTitle('Make searchable'));
    await waitFor(() => expect(shown('searchable')).toEqual(['sunset', 'beach']));
    // The description and recognised text go along unchanged.
    expect(bridge.callsOf('ai_save_review')[0]).toEqual({ save: { workspaceId: WS, entityId: 'i', selectedTags: ['sunset', 'beach'], description: 'a beach', ocrText: 'EXIT' } });
    fireEvent.click(panel().getAllByRole('button', { name: 'Hide from search' })[0]!);
    await waitFor(() => expect(shown('hidden')).toEqual(['sunset']));
    expect(saved().inferredTagsText).toBe('beach');
    fireEvent.click(within(document.querySelector('[data-group="hidden"]') as HTMLElement).getByRole('button', { name: 'Delete suggestion' }));
    await waitFor(() => expect(shown('hidden')).toEqual([]));
    expect(bridge.callsOf('ai_delete_inferred_tag')).toEqual([{ workspaceId: WS, entityId: 'i', tag: 'sunset' }]);
    expect(shown('searchable')).toEqual(['beach']);
  });

  it('a searchable name becomes a real tag, created and added to the item\'s tags (unknown ids kept)', async () => {
    await editing();
    fireEvent.click(panel().getByTitle('Promote to a real tag'));
    await waitFor(() => expect(tags.map((t) => t.name)).toEqual(['Sky', 'sunset']));
    const made = tags[1]!.id;
    await waitFor(() => expect(JSON.parse(String(saved().contentTags))).toEqual(['gone', made]));
    await waitFor(() => expect(panel().getByTitle('Already a tag').textContent).toBe('sunset'));
  });

  it('a name the item already carries in another case is not added again', async () => {
    library.rows.set('i', { ...saved(), contentTags: '["t-sky"]', inferredTagsText: 'sky' });
    mount();
    await waitFor(() => expect(shown('searchable')).toEqual(['sky']));
    fireEvent.click(panel().getByRole('button', { name: 'Edit' }));
    expect(panel().getByTitle('Already a tag').tagName).toBe('SPAN');
    expect(panel().queryByRole('button', { name: 'Hide from search' })).toBeNull();
    expect(bridge.callsOf('db_create_one_tag')).toHaveLength(0);
  });

  it('a failed review call shows its error and leaves the item as it was', async () => {
    bridge.on('ai_save_review', () => { throw 'workspace is read-only'; });
    await editing();
    fireEvent.click(panel().getByTitle('Make searchable'));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('workspace is read-only'));
    expect(saved().inferredTagsText).toBe('sunset');
    expect(shown('hidden')).toEqual(['beach']);
  });

  it('wipe: asks first, then clears the one item and the Auto Tagger sections go', async () => {
    mount();
    const wipe = async () => {
      fireEvent.click(within(document.querySelector('[data-section-id="auto-tagger"]') as HTMLElement).getByRole('button', { name: 'Wipe auto tags' }));
      return screen.findByRole('alertdialog', { name: 'Wipe auto tags?' });
    };
    await waitFor(() => expect(document.querySelector('[data-section-id="auto-tagger"]')).not.toBeNull());
    let ask = await wipe();
    expect(ask.textContent).toContain('generated for "a.png", and drops it from search by meaning.');
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('ai_clear_inferred')).toHaveLength(0);
    ask = await wipe();
    await act(async () => { fireEvent.click(within(ask).getByRole('button', { name: 'Wipe auto tags' })); });
    await waitFor(() => expect(document.querySelector('[data-section-id="auto-tagger"]')).toBeNull());
    expect(bridge.callsOf('ai_clear_inferred')).toEqual([{ workspaceId: WS, entityIds: ['i'] }]);
    expect(document.querySelector('[data-section-id="suggestions"]')).toBeNull();
    expect(toast.success).toHaveBeenCalledWith('Auto tags wiped');
  });
});
