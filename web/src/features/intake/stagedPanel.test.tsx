import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { selectionStore } from '../../stores/selectionStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { setUpLibrary } from '../../shared/items/library.testkit';
import { ImportDropZone, StagedMetadataPanel } from './ImportDialog';
import { importStagingStore, type StagedFile } from '../../shared/intake/staging';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
configure({ asyncUtilTimeout: 5000 });
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));
// Tag creation answers when the test says so.
const creation = vi.hoisted(() => ({ answer: null as null | ((t: unknown) => void) }));
vi.mock('../tags/quickCreate', () => ({ useQuickCreateTag: () => () => new Promise((r) => { creation.answer = r; }) }));

const file = (id: string): StagedFile => ({ id, name: `${id}.jpg`, extension: 'jpg', sourcePath: `/in/${id}.jpg`, previewUrl: '', width: 10, height: 10, sizeInBytes: 100 });

beforeEach(() => {
  creation.answer = null;
  setUpLibrary([]);
  bridge.on('db_get_many_tag', () => []).on('db_get_many_tag_hierarchy', () => []).on('db_get_many_tag_group', () => []).on('db_get_many_tag_link', () => []);
  importStagingStore.getState().reset();
  importStagingStore.getState().addFiles([file('f1'), file('f2')]);
  selectionStore.getState().setLocked(false);
  selectionStore.getState().setAll(['f1']);
});

describe('staged metadata panel', () => {
  it('a tag whose creation ends after the selection changed is not put on the next selection', async () => {
    render(<QueryClientProvider client={createQueryClient()}><TooltipProvider><StagedMetadataPanel /></TooltipProvider></QueryClientProvider>);
    const box = screen.getByRole('combobox', { name: 'Tags' });
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'violet' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(creation.answer).not.toBeNull());
    act(() => { selectionStore.getState().setAll(['f2']); });
    await act(async () => { creation.answer!({ id: 't9', kind: 'tag', name: 'violet', backgroundColor: '', textColor: '' } as Entity); });
    expect(screen.queryByTestId('staged-applybar')).toBeNull();
    expect(document.querySelector('[data-testid="staged-metadata"] .tag-editor__chip')).toBeNull();
    expect(importStagingStore.getState().fileMetadata.f2?.contentTags ?? null).toBeNull();
  });
});

describe('drop zone', () => {
  it('a picture dragged from a web page (its address only) is downloaded and added to the open screen', async () => {
    importStagingStore.getState().setOpen(true);
    bridge.on('download_url_to_temp', () => '/tmp/lumora-drag-drop-0/link #1.png');
    bridge.on('get_file_metadata', () => ({ name: 'link #1.png', extension: 'png', size: 9, width: 4, height: 3 }));
    const staged = vi.fn();
    const linked = vi.fn();
    render(<TooltipProvider><ImportDropZone onFilesStaged={staged} onCancel={() => undefined} onLinkStaged={linked} /></TooltipProvider>);
    const data = { files: [], getData: (t: string) => (t === 'text/uri-list' ? 'https://example.org/link%20%231.png' : '') };
    fireEvent.drop(screen.getByTestId('import-dropzone'), { dataTransfer: data });
    await waitFor(() => expect(linked).toHaveBeenCalled());
    expect(bridge.callsOf('download_url_to_temp')).toEqual([{ url: 'https://example.org/link%20%231.png' }]);
    expect(importStagingStore.getState().stagedFiles.map((f) => f.name)).toEqual(['f1.jpg', 'f2.jpg', 'link #1.png']);
    expect(importStagingStore.getState().fileMetadata[importStagingStore.getState().stagedFiles[2]!.id]).toMatchObject({ sourceName: 'example.org' });
  });
});
