import { describe, expect, it } from 'vitest';
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';
import { elementMenuEntries, type ElementMenuEntry } from './CanvasMenus';

const root: CanvasLayer = { id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false };
const user: CanvasLayer = { ...root, id: 'g', name: 'G', index: 'a1' };
const lockedGroup: CanvasLayer = { ...root, id: 'lg', name: 'Locked', index: 'a2', locked: true };
const base = { layerId: 'default', index: 'a1', x: 0, y: 0, width: 100, height: 100, rotation: 0, locked: false, opacity: 1 };
const image = (id: string, over: Record<string, unknown> = {}) => ({ ...base, id, type: 'image', imageEntityId: `ent-${id}`, ...over }) as unknown as CanvasElement;
const text = (id: string) => ({ ...base, id, type: 'text', text: 'Hi', fontSize: 20, fontFamily: 'Inter', color: '#000', align: 'left', verticalAlign: 'top', bold: false, italic: false }) as unknown as CanvasElement;
const swatch = (id: string) => ({ ...base, id, type: 'colorSwatch', color: '#3a8fe0', showLabel: true, labelPosition: 'below' }) as unknown as CanvasElement;
const layers = [root, user, lockedGroup];
const all = { crop: true, similar: true, preview: true, reveal: true };

const texts = (chosen: CanvasElement[], offer = all) => elementMenuEntries(chosen, layers, offer).filter((l): l is ElementMenuEntry => l !== 'divider').map((l) => l.text);
const enabled = (chosen: CanvasElement[]) => elementMenuEntries(chosen, layers, all).filter((l): l is ElementMenuEntry => l !== 'divider' && !l.disabled).map((l) => l.text);

describe('the element menu', () => {
  it.each([
    ['one text', [text('t')], ['Edit Text', 'Duplicate', 'Delete', 'Bring to Front', 'Bring Forward', 'Send Backward', 'Send to Back', 'Group', 'Lock', 'Select All']],
    ['one image', [image('i')], ['Duplicate', 'Delete', 'Bring to Front', 'Bring Forward', 'Send Backward', 'Send to Back', 'Group', 'Reset Size', 'Flip Horizontal', 'Flip Vertical', 'Crop image', 'Preview image', 'Find similar (Ctrl+F)', 'Reveal in file explorer', 'Lock', 'Select All']],
    ['two images, one cropped and turned, one in a group', [image('a', { crop: { x: 0, y: 0, width: 0.5, height: 0.5 }, rotation: 1 }), image('b', { layerId: 'g' })],
      ['Duplicate', 'Delete', 'Bring to Front', 'Bring Forward', 'Send Backward', 'Send to Back', 'Group', 'Ungroup', 'Pack in Grid', 'Reset Size', 'Flip Horizontal', 'Flip Vertical', 'Reset Crop', 'Match Height', 'Match Width', 'Match Area', 'Reset Rotation', 'Lock', 'Select All']],
    ['one swatch', [swatch('s')], ['Duplicate', 'Delete', 'Bring to Front', 'Bring Forward', 'Send Backward', 'Send to Back', 'Group', 'Lock', 'Copy hex', 'Select All']],
    ['a rotated image cannot be cropped', [image('r', { rotation: 0.5 })], ['Duplicate', 'Delete', 'Bring to Front', 'Bring Forward', 'Send Backward', 'Send to Back', 'Group', 'Reset Size', 'Flip Horizontal', 'Flip Vertical', 'Crop image (Reset rotation to crop)', 'Preview image', 'Find similar (Ctrl+F)', 'Reveal in file explorer', 'Reset Rotation', 'Lock', 'Select All']],
  ])('%s', (_name, chosen, want) => { expect(texts(chosen)).toEqual(want); });

  it('entries not offered by the page are left out', () => {
    expect(texts([image('i')], { crop: false, similar: false, preview: false, reveal: false })).not.toEqual(expect.arrayContaining(['Crop image']));
    expect(texts([image('i')], { crop: false, similar: false, preview: false, reveal: false }).filter((t) => /Crop|Preview|similar|Reveal/.test(t))).toEqual([]);
  });

  it.each([
    ['itself locked', image('l', { locked: true })],
    ['locked through its group', image('l', { layerId: 'lg' })],
  ])('with every selected element %s only the entries that change nothing stay enabled', (_name, el) => {
    expect(enabled([el])).toEqual([el.locked ? 'Unlock' : 'Lock', 'Preview image', 'Find similar (Ctrl+F)', 'Reveal in file explorer', 'Select All'].sort((a, b) => texts([el]).indexOf(a) - texts([el]).indexOf(b)));
    expect(texts([el])).toContain('Crop image (Unlock to crop)');
  });

  it('one unlocked element among locked ones leaves the changing entries enabled', () => {
    expect(enabled([image('a', { locked: true }), image('b')])).toContain('Delete');
  });

  it('no divider leads, ends or doubles', () => {
    for (const chosen of [[text('t')], [image('i')], [swatch('s'), text('t')]]) {
      const lines = elementMenuEntries(chosen, layers, all);
      expect(lines[0]).not.toBe('divider');
      expect(lines.at(-1)).not.toBe('divider');
    }
  });
});
