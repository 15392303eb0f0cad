// Escape closes the innermost open layer first: a tag field's suggestion list
// open beside the preview closes alone, and the preview waits for the next Escape.
import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { TagEditor } from '../tags';
import { PreviewOverlay } from './PreviewOverlay';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const tags = [{ id: 'sun', kind: 'tag', name: 'sunset' }, { id: 'sea', kind: 'tag', name: 'seashore' }] as Entity[];

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  overlayStack.setState({ overlays: [], keyLayers: [], blockerCount: 0, closeGuard: null });
  previewStore.getState().close();
  workspaceStore.getState().setWorkspace({ id: 'ws', kind: 'workspace', userId: 'u', name: 'W', rootPath: '/pics', createdAt: '', updatedAt: '' } as never);
});

function show(mode: 'tags-only' | 'mixed') {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter>
          <PreviewOverlay />
          <TagEditor mode={mode} title="Tags" value={[]} tags={tags} onChange={vi.fn()} />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
}

describe('Escape beside the preview', () => {
  it('closes the open suggestion list of the tag list, and only the next Escape closes the preview', () => {
    previewStore.getState().open('img', '/', 'a.jpg', 'image');
    show('tags-only');
    const field = screen.getByRole('combobox', { name: 'Tags' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'su' } });
    expect(screen.getByTestId('tag-dropdown')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByTestId('tag-dropdown')).toBeNull();
    expect(previewStore.getState().previewId).toBe('img');
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(previewStore.getState().previewId).toBeNull();
  });

  it('with no list open, the first Escape closes the preview', () => {
    previewStore.getState().open('img', '/', 'a.jpg', 'image');
    show('tags-only');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(previewStore.getState().previewId).toBeNull();
  });
});

describe('key layers', () => {
  it('only the last opened of the layers still open is the innermost', () => {
    const s = overlayStack.getState();
    const a = s.openKeyLayer();
    const b = s.openKeyLayer();
    const top = () => overlayStack.getState().keyLayers.at(-1);
    expect(top()).toBe(b);
    s.closeKeyLayer(a);
    expect(top()).toBe(b);
    s.closeKeyLayer(b);
    expect(overlayStack.getState().keyLayers).toEqual([]);
  });
});
