import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
// Before the data layer, so the mocked bridge exists when the facade loads.
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createFacade } from '../../libs/db/facade';
import { createQueryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { toast } from '../../ui/toast';
import { segmentsFromTagIdJson, segmentsToTagIdJson, TagEditor } from '../tags';
import { SAVED_MS, sameFieldValue, useMetadataAutoSave } from './useMetadataAutoSave';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

let qc: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
const IMAGE: Entity = { id: 'img-1', kind: 'file', fileType: 'image', workspaceId: 'w', name: 'a.jpg', description: '', rating: 3, contentTags: '[]' } as Entity;
const OTHER: Entity = { id: 'img-2', kind: 'file', fileType: 'image', workspaceId: 'w', name: 'b.jpg', rating: 1 } as Entity;

function setup(entity: Entity | null = IMAGE, ready = true) {
  const db = createFacade(qc, '/data');
  return renderHook(({ e }) => useMetadataAutoSave({ entity: e, getDb: () => (ready ? db : null) }), { wrapper, initialProps: { e: entity } });
}

const saved = () => bridge.callsOf('db_update_one').map((a) => a.entity as Record<string, unknown>);

beforeEach(() => {
  resetFakeBackend();
  qc = createQueryClient();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  bridge.on('db_update_one', ({ entity }) => entity);
});
afterEach(() => vi.useRealTimers());

describe('sameFieldValue', () => {
  it.each([
    [null, '', true], ['', '[]', true], [undefined, [], true], ['[]', null, true],
    ['a', 'a', true], [['x', 'y'], ['x', 'y'], true], [3, '3', false], ['a', '', false], [['x'], '[]', false],
  ])('%j vs %j → %s', (a, b, same) => expect(sameFieldValue(a, b)).toBe(same));
});

describe('useMetadataAutoSave', () => {
  it('setting a field back to its opening value leaves the form clean', () => {
    const { result } = setup();
    act(() => result.current.updateField('rating', 5));
    expect(result.current.isDirty).toBe(true);
    expect(result.current.pendingUpdates).toEqual({ rating: 5 });
    act(() => result.current.updateField('rating', 3));
    expect(result.current.isDirty).toBe(false);
    // Empty values count as equal: '' opened, null set.
    act(() => result.current.updateField('description', null));
    expect(result.current.isDirty).toBe(false);
  });

  it('save writes the entity merged with the pending fields, adopts them as the baseline, and shows "saved" for a second', async () => {
    vi.useFakeTimers();
    const success = vi.spyOn(toast, 'success');
    const { result } = setup();
    act(() => { result.current.updateField('rating', 5); result.current.updateField('description', 'dusk'); });
    await act(async () => { await result.current.save(); });
    expect(saved()).toEqual([expect.objectContaining({ id: 'img-1', name: 'a.jpg', rating: 5, description: 'dusk' })]);
    expect(result.current.isDirty).toBe(false);
    expect(result.current.saveStatus).toBe('saved');
    expect(success).toHaveBeenCalledWith('Changes saved');
    act(() => { vi.advanceTimersByTime(SAVED_MS); });
    expect(result.current.saveStatus).toBe('idle');
    // The saved value is the new baseline: setting it again is no change.
    act(() => result.current.updateField('rating', 5));
    expect(result.current.isDirty).toBe(false);
    // Nothing pending: no write.
    await act(async () => { await result.current.save(); });
    expect(saved()).toHaveLength(1);
  });

  it('saveNow writes the pending fields merged with the patch', async () => {
    const { result } = setup();
    act(() => result.current.updateField('rating', 4));
    await act(async () => { await result.current.saveNow({ colorLabel: 'teal' }); });
    expect(saved()[0]).toMatchObject({ rating: 4, colorLabel: 'teal' });
  });

  it('a failed write keeps the edits, logs and toasts "Failed to save"; without a database it fails with "DB not ready"', async () => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const failed = vi.spyOn(toast, 'error');
    bridge.on('db_update_one', () => { throw 'workspace database operation failed'; });
    const { result } = setup();
    act(() => result.current.updateField('rating', 5));
    await act(async () => { await result.current.save(); });
    expect(result.current.saveStatus).toBe('idle');
    expect(result.current.isDirty).toBe(true);
    expect(failed).toHaveBeenCalledWith('Failed to save');
    expect(error).toHaveBeenCalledWith('[Metadata] Save failed:', 'workspace database operation failed');

    const offline = setup(IMAGE, false);
    act(() => offline.result.current.updateField('rating', 2));
    await act(async () => { await offline.result.current.save(); });
    expect(error).toHaveBeenLastCalledWith('[Metadata] Save failed:', new Error('DB not ready'));
  });

  it('discard clears the edits and bumps the reset key', () => {
    const { result } = setup();
    act(() => result.current.updateField('rating', 1));
    act(() => result.current.discard());
    expect([result.current.isDirty, result.current.resetKey]).toEqual([false, 1]);
  });

  it('switching entity flushes the old one\'s edits in the background and starts clean', async () => {
    const success = vi.spyOn(toast, 'success');
    const { result, rerender } = setup();
    act(() => result.current.updateField('rating', 5));
    await act(async () => { rerender({ e: OTHER }); });
    expect(saved()).toEqual([expect.objectContaining({ id: 'img-1', rating: 5 })]);
    expect(success).toHaveBeenCalledWith('Changes saved');
    expect(result.current.isDirty).toBe(false);
    // The baseline is now the other entity's.
    act(() => result.current.updateField('rating', 1));
    expect(result.current.isDirty).toBe(false);
  });

  it('unmounting with edits saves them; a failure there toasts "Failed to save changes"', async () => {
    const failed = vi.spyOn(toast, 'error');
    vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const first = setup();
    act(() => first.result.current.updateField('rating', 2));
    await act(async () => { first.unmount(); });
    expect(saved()).toEqual([expect.objectContaining({ id: 'img-1', rating: 2 })]);

    bridge.on('db_update_one', () => { throw 'disk gone'; });
    const second = setup();
    act(() => second.result.current.updateField('rating', 4));
    await act(async () => { second.unmount(); });
    await act(async () => { await Promise.resolve(); });
    expect(failed).toHaveBeenCalledWith('Failed to save changes');
  });

  it('an edit reported after the panel closed (a tag still being created) lands on the entity it was typed for', async () => {
    const first = setup();
    const late = first.result.current.updateField;
    await act(async () => { first.unmount(); });
    expect(saved()).toEqual([]);
    await act(async () => { late('contentTags', '["t-new"]'); });
    expect(saved()).toEqual([expect.objectContaining({ id: 'img-1', contentTags: '["t-new"]' })]);
  });

  it('an edit started for one entity and ending after another is shown (same panel) is written to the first, the shown one stays clean', async () => {
    const { result, rerender } = setup();
    act(() => result.current.updateField('rating', 5));
    // What a pick holds while its tags are still being found or created.
    const { updateField: lateField, saveNow: lateSave } = result.current;
    await act(async () => { rerender({ e: OTHER }); });
    await act(async () => { lateField('contentTags', '["t-new"]'); });
    await act(async () => { await lateSave({ description: 'dusk' }); });
    expect(saved()).toEqual([
      expect.objectContaining({ id: 'img-1', rating: 5 }),
      expect.objectContaining({ id: 'img-1', rating: 5, contentTags: '["t-new"]' }),
      expect.objectContaining({ id: 'img-1', rating: 5, contentTags: '["t-new"]', description: 'dusk' }),
    ]);
    expect(result.current.isDirty).toBe(false);
  });

  it('a tag created after the pick, while the panel moved on to another image, lands on the image it was typed for', async () => {
    const tags = [{ id: 'sky', kind: 'tag', name: 'sky' }] as Entity[];
    let finish!: (t: Entity) => void;
    const onCreateTag = vi.fn(() => new Promise<Entity>((resolve) => { finish = resolve; }));
    const db = createFacade(qc, '/data');
    function Panel({ entity }: { entity: Entity }) {
      const auto = useMetadataAutoSave({ entity, getDb: () => db });
      const json = 'contentTags' in auto.pendingUpdates ? auto.pendingUpdates.contentTags : entity.contentTags;
      return <TagEditor mode="tags-only" title="Tags" tags={tags} value={segmentsFromTagIdJson(json, tags)} onCreateTag={onCreateTag}
        onChange={(next) => auto.updateField('contentTags', segmentsToTagIdJson(next))} />;
    }
    const view = render(<QueryClientProvider client={qc}><Panel entity={IMAGE} /></QueryClientProvider>);
    const field = screen.getByRole('combobox', { name: 'Tags' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'sunrise' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onCreateTag).toHaveBeenCalledWith('sunrise');
    // The user moves on before the tag exists.
    view.rerender(<QueryClientProvider client={qc}><Panel entity={OTHER} /></QueryClientProvider>);
    await act(async () => { finish({ id: 't-new', kind: 'tag', name: 'sunrise' } as Entity); });
    expect(saved()).toEqual([expect.objectContaining({ id: 'img-1', contentTags: '["t-new"]' })]);
    expect(document.querySelectorAll('.tag-editor__chip')).toHaveLength(0);
  });

  it('a clean unmount writes nothing', async () => {
    const { unmount } = setup();
    await act(async () => { unmount(); });
    expect(saved()).toEqual([]);
  });
});
