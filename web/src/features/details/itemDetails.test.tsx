import { QueryClientProvider } from '@tanstack/react-query';
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { TooltipProvider } from '../../ui/controls';
import { OverlayHost } from '../../ui/OverlayHost';
import { row, setUpLibrary, type Library } from '../../shared/items/library.testkit';
import { ItemDetailsPanel, paletteColours } from './ItemDetailsPanel';
import { emojiButtonSizeFor } from './appearance';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
// A loaded machine runs these slowly: waits get five seconds.
configure({ asyncUtilTimeout: 5000 });
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));

let library: Library;
beforeEach(() => {
  library = setUpLibrary([
    row('d', 'directory', '/', 'Poses & "studies"', { metadataPreset: JSON.stringify({ fields: { isNSFW: true }, mergeMode: 'fill', enabled: false }) }),
    row('i', 'file', '/', 'a.png', { fileType: 'image', width: 640, height: 480, sizeInBytes: 1536, colorPalette: '["#aabbcc","#112233"]', createdAt: '2026-01-02T00:00:00Z' }),
    row('c', 'file', '/', 'Board.canvas', { fileType: 'canvas' }),
  ]);
  bridge.on('db_get_many_tag', () => []).on('db_get_many_tag_hierarchy', () => []).on('db_get_many_tag_group', () => []).on('db_get_many_tag_link', () => []);
  bridge.on('db_get_many_creator', () => []);
  bridge.on('db_count_by_parent', ({ kinds }) => ((kinds as string[]).includes('directory') ? 1 : 2));
});

function mount(fileId: string) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter><TooltipProvider><ItemDetailsPanel path="/" name="" fileId={fileId} /><OverlayHost /></TooltipProvider></MemoryRouter>
    </QueryClientProvider>,
  );
}
const sectionIds = () => [...document.querySelectorAll('[data-section-id]')].map((e) => e.getAttribute('data-section-id'));

describe('item details', () => {
  it.each<[string, string[]]>([
    ['d', ['quick-actions', 'content', 'attribution', 'directory-preset', 'images', 'customize', 'file']],
    ['i', ['quick-actions', 'content', 'attribution', 'image', 'file', 'system-info']],
    ['c', ['quick-actions', 'content', 'attribution', 'canvas-export', 'images', 'customize', 'file', 'system-info']],
  ])('%s shows its kind\'s sections', async (id, want) => {
    mount(id);
    await waitFor(() => expect(screen.getByTestId('item-details')).toBeTruthy());
    expect(sectionIds()).toEqual(want);
  });

  it('a folder: its name as text, its count, the preset summary; turning the preset on keeps its fields', async () => {
    mount('d');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Poses & "studies"' })).toBeTruthy());
    expect(screen.getByRole('heading', { level: 2 }).innerHTML).toBe('Poses &amp; "studies"');
    await waitFor(() => expect(screen.getByText('3 items')).toBeTruthy());
    expect(screen.getByTestId('preset-summary').textContent).toBe('Preset disabled · 1 property saved');
    await act(async () => { fireEvent.click(screen.getByRole('switch', { name: 'Enable preset' })); });
    await waitFor(() => expect(JSON.parse(String(library.rows.get('d')!.metadataPreset))).toEqual({ fields: { isNSFW: true }, mergeMode: 'fill', enabled: true }));
  });

  it('a folder of over a thousand items: its count grouped as the folder page groups it', async () => {
    bridge.on('db_count_by_parent', ({ kinds }) => ((kinds as string[]).includes('directory') ? 6 : 1450));
    mount('d');
    await waitFor(() => expect(screen.getByText('1,456 items')).toBeTruthy());
  });

  it('a canvas offers no image background and only a cover', async () => {
    mount('c');
    await waitFor(() => expect(screen.getByTestId('sidebar-appearance')).toBeTruthy());
    const bg = within(screen.getByRole('radiogroup', { name: 'Background' }));
    expect(bg.getAllByRole('radio').map((r) => r.textContent)).toEqual(['None', 'Color']);
    expect(within(screen.getByTestId('cover-background')).getByText('Cover')).toBeTruthy();
    expect(within(screen.getByTestId('cover-background')).queryByText('Background')).toBeNull();
  });

  it('emoji, then default, then emoji again brings the last emoji back', async () => {
    mount('c');
    await waitFor(() => expect(screen.getByTestId('sidebar-appearance')).toBeTruthy());
    const icon = () => within(screen.getByRole('radiogroup', { name: 'Icon' }));
    const custom = () => JSON.parse(String(library.rows.get('c')!.customization ?? '{}')) as Record<string, unknown>;
    library.rows.set('c', { ...library.rows.get('c')!, customization: JSON.stringify({ emojiChar: '🦊' }) } as Entity);
    fireEvent.click(icon().getByRole('radio', { name: 'Emoji' }));
    await waitFor(() => expect(custom().icon).toEqual({ mode: 'emoji', char: '🦊' }));
    await waitFor(() => expect(icon().getByRole('radio', { name: 'Emoji' }).getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(icon().getByRole('radio', { name: 'Default' }));
    await waitFor(() => expect(custom().icon).toBeUndefined());
    await waitFor(() => expect(icon().getByRole('radio', { name: 'Default' }).getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(icon().getByRole('radio', { name: 'Emoji' }));
    await waitFor(() => expect(custom()).toMatchObject({ icon: { mode: 'emoji', char: '🦊' }, emojiChar: '🦊' }));
  });

  it('an image: its palette, size and dates; F2 renames once, not again while the dialog is open', async () => {
    mount('i');
    await waitFor(() => expect(screen.getByText('640 × 480 px')).toBeTruthy());
    expect(screen.getAllByRole('button', { name: /^Copy #/ }).map((b) => b.getAttribute('title'))).toEqual(['#AABBCC', '#112233']);
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'F2' });
    await waitFor(() => expect(screen.getAllByTestId('rename-dialog')).toHaveLength(1));
    fireEvent.keyDown(window, { key: 'F2' });
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getAllByTestId('rename-dialog')).toHaveLength(1);
  });

  it.each<[unknown, string[]]>([['["#abc"]', ['#ABC']], ['nope', []], ['[]', []], [null, []], ['[1,"#fff"]', ['#FFF']]])('palette %j', (v, want) => {
    expect(paletteColours(v)).toEqual(want);
  });

  // Eight emoji a line: 316 px holds 36 px buttons; a 206 px sidebar body gets 22 px ones.
  it.each<[number, number]>([[316, 36], [400, 36], [206, 22], [100, 20], [0, 36], [Number.NaN, 36]])('emoji buttons in %d px: %d px', (width, size) => {
    expect(emojiButtonSizeFor(width)).toBe(size);
    if (width >= 206) expect(8 * size + 28).toBeLessThanOrEqual(width);
  });
});

describe('a change of subject mid-edit', () => {
  const tagRow = (id: string, name: string) => ({ id, kind: 'tag', workspaceId: 'ws', name, backgroundColor: '', textColor: '' } as Entity);
  let show: (id: string | null) => void = () => {};
  // As the sidebar does: a panel for each item shown, none when nothing is.
  function Shown() {
    const [id, setId] = useState<string | null>('i');
    show = setId;
    return id ? <ItemDetailsPanel key={id} path="/" name="" fileId={id} /> : null;
  }
  beforeEach(() => {
    library.rows.set('j', row('j', 'file', '/', 'b.png', { fileType: 'image' }));
    bridge.on('db_get_many_tag', () => [tagRow('t1', 'sky')]);
  });
  function typeNotes(text: string) {
    const box = screen.getByRole('textbox', { name: 'Notes' });
    act(() => box.focus());
    box.textContent = text;
    const range = document.createRange();
    range.setStart(box.firstChild!, text.length);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.input(box);
  }
  async function pickSky() {
    const box = screen.getByRole('combobox', { name: 'Tags' });
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'sky' } });
    await waitFor(() => expect(screen.getAllByRole('option').some((o) => o.getAttribute('aria-selected') === 'true')).toBe(true));
    fireEvent.keyDown(box, { key: 'Enter' });
  }
  const EDITS: Array<[string, () => Promise<void> | void, unknown]> = [
    ['description', () => { fireEvent.change(screen.getByTestId('details-description'), { target: { value: 'warm' } }); }, 'warm'],
    ['contentTags', pickSky, '["t1"]'],
    ['notes', () => typeNotes('see'), 'see'],
    ['favourite', () => { fireEvent.click(screen.getByTestId('bulk-favourite')); }, true],
    ['isNSFW', () => { fireEvent.click(screen.getByTestId('bulk-nsfw')); }, true],
    ['rating', () => { fireEvent.click(screen.getByRole('button', { name: 'Rate 4 out of 5' })); }, 4],
    ['colorLabel', () => { fireEvent.click(screen.getByRole('button', { name: 'Set color to teal' })); }, 'teal'],
    ['creator', () => { fireEvent.change(screen.getByTestId('details-creator'), { target: { value: 'Ann' } }); }, 'Ann'],
    ['sourceName', () => { fireEvent.change(screen.getByRole('textbox', { name: 'Source' }), { target: { value: 'Book' } }); }, 'Book'],
    ['sourceUrl', () => { fireEvent.change(screen.getByRole('textbox', { name: 'URL' }), { target: { value: 'https://a.test/' } }); }, 'https://a.test/'],
  ];
  it.each(EDITS.flatMap(([field, edit, want]) => [[field, 'another item', edit, want], [field, 'nothing', edit, want]] as const))(
    '%s typed, then %s shown: written to the item it was typed for', async (field, next, edit, want) => {
      render(
        <QueryClientProvider client={createQueryClient()}>
          <MemoryRouter><TooltipProvider><Shown /></TooltipProvider></MemoryRouter>
        </QueryClientProvider>,
      );
      await waitFor(() => expect(screen.getByRole('heading', { name: 'a.png' })).toBeTruthy());
      await edit();
      await waitFor(() => expect(screen.getByTestId('details-savebar')).toBeTruthy());
      act(() => show(next === 'nothing' ? null : 'j'));
      await waitFor(() => expect((library.rows.get('i') as Record<string, unknown>)[field]).toEqual(want));
      expect((library.rows.get('j') as Record<string, unknown>)[field]).toBeUndefined();
      if (next === 'another item') {
        await waitFor(() => expect(screen.getByRole('heading', { name: 'b.png' })).toBeTruthy());
        expect(screen.queryByTestId('details-savebar')).toBeNull();
      }
    });
});
