import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultCanvasDocument, serializeCanvasDocument, setCanvasIo, type CanvasElement, type CanvasLayer } from '../../../libs/canvasFormat';
import { memoryIo } from '../../../libs/canvasFormat/memoryIo.testkit';
import * as c from './commands';
import { AUTOSAVE_MS, CanvasDocumentController } from './documentController';
import { drawOrder, elementBox } from './geometry';
import { CanvasHistory } from './history';
import { bindStateWriter, flushKeptState } from '../../../stores/persisted';
import { recentColorsStore } from '../../../stores/canvasEditor';

const el = (id: string, index: string, extra: Partial<CanvasElement> = {}): CanvasElement => ({
  id, type: 'image', imageEntityId: `e-${id}`, layerId: 'default', x: 0, y: 0, width: 100, height: 100, rotation: 0, index, locked: false, opacity: 1, ...extra,
} as CanvasElement);
const group = (id: string, parentId: string | null, index: string): CanvasLayer => ({ id, name: id, parentId, index, opacity: 1, blendMode: 'pass-through', visible: true, locked: false });
const root = defaultCanvasDocument().layers[0]!;
const ids = (...x: string[]) => new Set(x);
const order = (els: CanvasElement[]) => [...els].sort((a, b) => (a.index < b.index ? -1 : 1)).map((e) => e.id);

describe('history', () => {
  const snap = (n: number) => ({ elements: [el(`x${n}`, 'a0')], layers: [] });
  it('undoes two changes one at a time and redoes the second', () => {
    const h = new CanvasHistory();
    h.push(snap(0)); h.push(snap(1));
    expect(h.undo(snap(2))).toEqual(snap(1));
    expect(h.undo(snap(1))).toEqual(snap(0));
    expect(h.undo(snap(0))).toBeNull();
    expect(h.redo(snap(0))).toEqual(snap(1));
    expect(h.redo(snap(1))).toEqual(snap(2));
  });
  it('keeps 50 snapshots and a new change drops redo', () => {
    const h = new CanvasHistory();
    for (let i = 0; i < 51; i++) h.push(snap(i));
    expect(h.size).toBe(50);
    let last = null;
    for (let i = 0; i < 50; i++) last = h.undo(snap(99));
    expect(last).toEqual(snap(1));
    h.push(snap(5));
    expect(h.canRedo).toBe(false);
  });
});

describe('groups', () => {
  it('ungrouping a group two levels deep moves its elements to its parent', () => {
    const doc = { layers: [root, group('g1', null, 'a1'), group('g2', 'g1', 'a0')], elements: [el('p', 'a0', { layerId: 'g1' }), el('q', 'a0', { layerId: 'g2' })] };
    const out = c.ungroup(doc, ['g2']);
    expect(out.layers.map((l) => l.id)).toEqual(['default', 'g1']);
    expect(out.elements.find((e) => e.id === 'q')).toMatchObject({ layerId: 'g1', index: 'a1' });
  });
  it('deleting a top-level group moves its elements to the root with their keys', () => {
    const doc = { layers: [root, group('g1', null, 'a1'), group('g2', 'g1', 'a0')], elements: [el('q', 'aZ', { layerId: 'g2' })] };
    const out = c.deleteLayer(doc, 'g1');
    expect(out.layers).toEqual([root]);
    expect(out.elements[0]).toMatchObject({ layerId: 'default', index: 'aZ' });
    expect(c.deleteLayer(doc, 'default')).toBe(doc);
  });
  it('adding a group names it, enables its background and adopts elements in key order', () => {
    const doc = { layers: [root], elements: [el('b', 'a5'), el('a', 'a2')] };
    const { doc: out, id } = c.addGroup(doc, { adoptElementIds: ['b', 'a'] });
    const g = out.layers.find((l) => l.id === id)!;
    expect(g).toMatchObject({ name: 'Group 1', parentId: null, blendMode: 'pass-through', expanded: true, background: { enabled: true, padding: 24 } });
    expect(out.elements.map((e) => [e.id, e.layerId === id, e.index])).toEqual([['b', true, 'a1'], ['a', true, 'a0']]);
  });
  it('duplicating copies sub-groups and elements with new ids', () => {
    const doc = { layers: [root, group('g1', null, 'a1'), group('g2', 'g1', 'a0')], elements: [el('q', 'a0', { layerId: 'g2' })] };
    const { doc: out, id } = c.duplicateLayer(doc, 'g1');
    const top = out.layers.find((l) => l.id === id)!;
    expect(top.name).toBe('g1 copy');
    expect(top.index > 'a1').toBe(true);
    const sub = out.layers.find((l) => l.parentId === id)!;
    expect(out.elements.filter((e) => e.layerId === sub.id)).toHaveLength(1);
  });
  it('hiding a group reports its elements for the selection', () => {
    const doc = { layers: [root, group('g1', null, 'a1'), group('g2', 'g1', 'a0')], elements: [el('q', 'a0', { layerId: 'g2' }), el('r', 'a0')] };
    expect(c.toggleLayerVisibility(doc, 'g1').hiddenIds).toEqual(['q']);
  });
  it('draws groups in pre-order: a group after the root sits above the root\'s elements', () => {
    const layers = [root, group('g1', null, 'a1'), group('g0', null, 'Zz'), group('g2', 'g1', 'a0')];
    const elements = [el('inG2', 'a0', { layerId: 'g2' }), el('inG1', 'a9', { layerId: 'g1' }), el('r', 'zz'), el('low', 'a0', { layerId: 'g0' })];
    expect(drawOrder(elements, layers).map((e) => e.id)).toEqual(['low', 'r', 'inG1', 'inG2']);
  });
});

describe('ordering', () => {
  const els = [el('a', 'a0'), el('b', 'a1'), el('c', 'a2'), el('d', 'a3')];
  it.each([
    ['front', c.bringToFront, ['a', 'b'], ['c', 'd', 'a', 'b']],
    ['back', c.sendToBack, ['c', 'd'], ['c', 'd', 'a', 'b']],
    ['forward', c.bringForward, ['a'], ['b', 'a', 'c', 'd']],
    ['forward at top', c.bringForward, ['d'], ['a', 'b', 'c', 'd']],
    ['backward', c.sendBackward, ['c'], ['a', 'c', 'b', 'd']],
    ['front with all selected', c.bringToFront, ['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd']],
  ])('%s', (_n, f, sel, want) => {
    expect(order(f(els, ids(...sel)))).toEqual(want);
  });
});

describe('align, distribute, pack', () => {
  const els = [el('a', 'a0', { x: 0, width: 100 }), el('b', 'a1', { x: 300, y: 50, width: 200 }), el('c', 'a2', { x: 1000, y: -40 })];
  const sel = ids('a', 'b', 'c');
  it.each([
    ['left', (e: CanvasElement) => e.x - e.width / 2, -50],
    ['right', (e: CanvasElement) => e.x + e.width / 2, 1050],
    ['top', (e: CanvasElement) => e.y + e.height / 2, 100],
    ['bottom', (e: CanvasElement) => e.y - e.height / 2, -90],
  ] as const)('align %s', (how, edge, value) => {
    expect(c.align(els, sel, how).map(edge)).toEqual([value, value, value]);
  });
  it('distributes centres between the outer two', () => {
    expect(c.distribute(els, sel, 'x').map((e) => e.x)).toEqual([0, 500, 1000]);
    expect(c.distribute(els.slice(0, 2), ids('a', 'b'), 'x')).toEqual(els.slice(0, 2));
  });
  it('packs equal boxes near-square with 10-unit gaps from the top-left corner', () => {
    const boxes = Array.from({ length: 4 }, (_, i) => el(`p${i}`, `a${i}`, { x: i * 500, y: -i * 300 }));
    const out = c.distributeGrid(boxes, ids('p0', 'p1', 'p2', 'p3'));
    const xs = [...new Set(out.map((e) => e.x))].sort((a, b) => a - b);
    const ys = [...new Set(out.map((e) => e.y))].sort((a, b) => b - a);
    expect(xs).toEqual([0, 110]);
    expect(ys).toEqual([0, -110]);
  });
});

describe('fields and sizes', () => {
  it.each([
    ['width keeps the ratio', el('a', 'a0', { width: 100, height: 50 }), 'width', 200, { width: 200, height: 100 }],
    ['width at least 20', el('a', 'a0', { aspectRatioLocked: false }), 'width', 3, { width: 20, height: 100 }],
    ['opacity clamped', el('a', 'a0'), 'opacity', 4, { opacity: 1 }],
    ['adjustment set', el('a', 'a0'), 'hue', 30, { adjustments: { hue: 30, saturation: 100, brightness: 100, contrast: 100 } }],
  ] as const)('%s', (_n, e, field, value, want) => {
    expect(c.updateField([e], ids('a'), field, value)[0]).toMatchObject(want);
  });
  it('an adjustment back at its default removes adjustments', () => {
    const e = el('a', 'a0', { adjustments: { hue: 30, saturation: 100, brightness: 100, contrast: 100 } } as Partial<CanvasElement>);
    expect(c.updateField([e], ids('a'), 'hue', 0)[0]).not.toHaveProperty('adjustments');
  });
  it.each([[8000, 2000, 4000, 1000], [100, 50, 400, 200], [1000, 800, 1000, 800]])('normalised %i×%i → %i×%i', (w, h, ww, hh) => {
    expect(c.normalisedSize(w, h)).toEqual({ width: ww, height: hh });
  });
  it('match height gives every image the mean height', () => {
    const out = c.normalizeImageSizes([el('a', 'a0', { width: 100, height: 100 }), el('b', 'a1', { width: 100, height: 300 })], ids('a', 'b'), 'height');
    expect(out.map((e) => [Math.round(e.width * 100) / 100, e.height])).toEqual([[200, 200], [66.67, 200]]);
  });
});

describe('duplicate, paste, images', () => {
  it('duplicates right and down with keys on top', () => {
    const { elements, ids: made } = c.duplicateElements([el('a', 'a0', { x: 5, y: 5 }), el('b', 'a3')], ids('a'));
    expect(elements.find((e) => e.id === made[0])).toMatchObject({ x: 25, y: -15, index: 'a4' });
  });
  it('pastes centred on the point; a deleted group sends copies to the root', () => {
    const doc = { layers: [root], elements: [el('x', 'a0')] };
    const { elements, ids: made } = c.pasteElements(doc, [el('a', 'a0', { x: 0, y: 0, layerId: 'gone' }), el('b', 'a1', { x: 200, y: 0 })], { x: 1000, y: 1000 });
    const pasted = elements.filter((e) => made.includes(e.id));
    expect(pasted.map((e) => [e.x, e.y, e.layerId])).toEqual([[900, 1000, 'default'], [1100, 1000, 'default']]);
  });
  it('images of unknown size are 400 × 400, centred on the view', () => {
    const { elements } = c.placeImages([], [{ entityId: 'q' }], { x: 10, y: 20 });
    expect(elements[0]).toMatchObject({ x: 10, y: 20, width: 400, height: 400, layerId: 'default' });
  });
  it('batches added one after another at the same view centre never cover each other', () => {
    const batch = (n: number, tag: string) => Array.from({ length: n }, (_, i) => ({ entityId: `${tag}${i}`, width: 400, height: 300 + (i % 3) * 100 }));
    let elements: CanvasElement[] = [el('old', 'a0', { x: 0, y: 0, width: 500, height: 500 })];
    for (const [n, tag] of [[12, 'A'], [12, 'B'], [1, 'C'], [40, 'D']] as const) elements = c.placeImages(elements, batch(n, tag), { x: 0, y: 0 }, true).elements;
    expect(elements).toHaveLength(66);
    const boxes = elements.map(elementBox);
    let covered = 0;
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i]!, b = boxes[j]!;
      if (a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top) covered++;
    }
    expect(covered).toBe(0);
    // An empty view centre is kept as it is; a drop point is honoured even over content.
    expect(c.placeImages(elements, batch(1, 'E'), { x: 90000, y: 0 }, true).elements.at(-1)).toMatchObject({ x: 90000, y: 0 });
    expect(c.placeImages(elements, batch(1, 'F'), { x: 0, y: 0 }).elements.at(-1)).toMatchObject({ x: 0, y: 0 });
  });
});

describe('placement overlap', () => {
  // A 100 × 100 box at the origin; placement keeps 20 units clear of it.
  const b = { left: 0, right: 100, bottom: 0, top: 100 };
  const shifted = (dx: number, dy: number) => ({ left: b.left + dx, right: b.right + dx, bottom: b.bottom + dy, top: b.top + dy });
  it.each([
    ['apart on the left', shifted(-130, 0), false],
    ['apart on the right', shifted(130, 0), false],
    ['apart below', shifted(0, -130), false],
    ['apart above', shifted(0, 130), false],
    ['a gap\'s width away on the right', shifted(120, 0), false],
    ['a gap\'s width away above', shifted(0, 120), false],
    ['touching on the left', shifted(-100, 0), true],
    ['touching above', shifted(0, 100), true],
    ['within the gap below', shifted(0, -110), true],
    ['within the gap on the right', shifted(110, 0), true],
    ['containing it', { left: -50, right: 150, bottom: -50, top: 150 }, true],
    ['inside it', { left: 25, right: 75, bottom: 25, top: 75 }, true],
    ['far above', shifted(0, 5000), false],
    ['far below', shifted(0, -5000), false],
    ['far off diagonally', shifted(5000, -5000), false],
  ] as const)('a box %s (%j) counts as covering: %s', (_name, a, expected) => {
    expect(c.overlaps(a, b)).toBe(expected);
    expect(c.overlaps(b, a)).toBe(expected);
  });
  it.each([
    ['above', 1000],
    ['below', -1000],
  ])('a batch at a free view centre directly %s the content stays where the user looks', (_name, y) => {
    const content = [el('old', 'a0', { x: 0, y: 0, width: 500, height: 500 })];
    const { elements } = c.placeImages(content, [{ entityId: 'n', width: 400, height: 300 }], { x: 0, y }, true);
    expect(elements.at(-1)).toMatchObject({ x: 0, y });
  });
  it.each([
    // A 400 × 300 batch clears a wide strip soonest by going above it, a tall column by going beside it.
    ['a wide strip', 2000, 100, { x: 0, y: 50 + 20 + 150 }],
    ['a tall column', 100, 2000, { x: 50 + 20 + 200, y: 0 }],
  ])('a batch at a view centre over %s moves to the nearest free place', (_name, width, height, to) => {
    const content = [el('old', 'a0', { x: 0, y: 0, width, height })];
    const { elements } = c.placeImages(content, [{ entityId: 'n', width: 400, height: 300 }], { x: 0, y: 0 }, true);
    expect(elements.at(-1)).toMatchObject(to);
  });
});

describe('recent colours', () => {
  it('normalises, deduplicates case-insensitively and keeps 18, kept by the back end', async () => {
    const sent: Array<Record<string, string | null>> = [];
    bindStateWriter(async (items) => { sent.push(items); });
    const s = recentColorsStore.getState();
    for (let i = 0; i < 20; i++) s.addColor(`#00000${i.toString(16)}`.slice(0, 7));
    recentColorsStore.getState().addColor(' 3A8FE0 ');
    recentColorsStore.getState().addColor('#3a8fe0');
    const { colors, lastColor } = recentColorsStore.getState();
    expect(colors[0]).toBe('#3a8fe0');
    expect(colors.filter((x) => x === '#3a8fe0')).toHaveLength(1);
    expect(colors.length).toBeLessThanOrEqual(18);
    expect(lastColor).toBe('#3a8fe0');
    // Through the persisted door: the back end's copy gets it, not only local storage.
    await flushKeptState();
    bindStateWriter(null);
    const last = sent.map((b) => b['canvas:recentColors']).filter((v) => typeof v === 'string').at(-1);
    expect(JSON.parse(last ?? 'null')).toMatchObject({ version: 0, state: { lastColor: '#3a8fe0' } });
  });
});

describe('document controller', () => {
  let mem: ReturnType<typeof memoryIo>;
  const PATH = '/r/c.lumora-canvas';
  beforeEach(() => { vi.useFakeTimers(); mem = memoryIo({ [PATH]: serializeCanvasDocument(defaultCanvasDocument()) }); setCanvasIo(mem.io); });
  afterEach(() => { vi.useRealTimers(); setCanvasIo(null); });

  it('autosaves 2 s after the last edit and syncs links', async () => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: 'cv', workspaceId: 'w' });
    await ctl.load();
    ctl.pushHistoryAndUpdate((els) => [...els, el('a', 'a0')]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 10);
    ctl.updateElements((els) => els.map((e) => ({ ...e, x: 9 })));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 10);
    expect(mem.state.writes).toBe(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(mem.state.writes).toBe(1);
    expect(ctl.snapshot.dirty).toBe(false);
    expect(JSON.parse(mem.store.get(PATH)!).elements[0].x).toBe(9);
    await vi.advanceTimersByTimeAsync(0);
    expect(mem.calls.map((x) => x.command)).toEqual(['db_get_links_for_entity', 'db_create_links_many']);
  });
  it('writes only inside the watcher pause of its folder: autosave, flush and the close', async () => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null, watchFolder: '/r' });
    await ctl.load();
    ctl.updateElements((els) => [...els, el('a', 'a0')]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    ctl.updateElements((els) => [...els, el('b', 'a1')]);
    await ctl.flush();
    ctl.updateElements((els) => [...els, el('c', 'a2')]);
    await ctl.dispose();
    expect(mem.state).toMatchObject({ writes: 3, unguardedWrites: 0 });
  });
  it('a failed write stays dirty and the close retries it', async () => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null });
    await ctl.load();
    ctl.updateElements((els) => [...els, el('a', 'a0')]);
    mem.state.failWrites = true;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(ctl.snapshot).toMatchObject({ dirty: true, saveFailed: true });
    mem.state.failWrites = false;
    await ctl.dispose();
    expect(JSON.parse(mem.store.get(PATH)!).elements).toHaveLength(1);
  });
  it.each([
    ['the next save', (ctl: CanvasDocumentController) => ctl.flush()],
    ['the close', (ctl: CanvasDocumentController) => ctl.dispose()],
  ])('an edit made while a save is writing stays unsaved and %s writes it', async (_name, next) => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null });
    await ctl.load();
    let release = () => {};
    const held = new Promise<void>((resolve) => { release = resolve; });
    setCanvasIo({ ...mem.io, writeText: async (p, t) => { await held; return mem.io.writeText(p, t); } });
    ctl.updateElements((els) => [...els, el('a', 'a0')]);
    const saving = ctl.save();
    ctl.updateElements((els) => [...els, el('b', 'a1')]);
    release();
    expect(await saving).toBe(true);
    expect(ctl.snapshot.dirty).toBe(true);
    setCanvasIo(mem.io);
    await next(ctl);
    expect(JSON.parse(mem.store.get(PATH)!).elements.map((e: CanvasElement) => e.id)).toEqual(['a', 'b']);
    await ctl.dispose();
    expect(JSON.parse(mem.store.get(PATH)!).elements.map((e: CanvasElement) => e.id)).toEqual(['a', 'b']);
  });
  it('closing within 2 s of a change still writes it', async () => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null });
    await ctl.load();
    ctl.updateElements((els) => [...els, el('a', 'a0')]);
    await ctl.dispose();
    expect(mem.state.writes).toBe(1);
  });
  it('a damaged file is not written until the user edits', async () => {
    mem.store.set(PATH, '{"broken":');
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null });
    await ctl.load();
    expect(ctl.snapshot.damaged?.reason).toBe('unreadable');
    await ctl.flush();
    await ctl.dispose();
    expect(mem.store.get(PATH)).toBe('{"broken":');
  });
  it('undo and redo restore whole steps and mark dirty', async () => {
    const ctl = new CanvasDocumentController({ path: PATH, canvasId: null, workspaceId: null });
    await ctl.load();
    ctl.pushHistoryAndUpdate((els) => [...els, el('a', 'a0')]);
    ctl.pushHistoryAndUpdate((els) => [...els, el('b', 'a1')]);
    ctl.undo();
    expect(ctl.snapshot.content.elements.map((e) => e.id)).toEqual(['a']);
    ctl.undo();
    expect(ctl.snapshot.content.elements).toEqual([]);
    ctl.redo();
    expect(ctl.snapshot.content.elements.map((e) => e.id)).toEqual(['a']);
    expect(ctl.snapshot.dirty).toBe(true);
  });
});
