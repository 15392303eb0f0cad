import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { fullSideFor, pickUpgrades, thumbnailSide } from './levels';
import { TextureBank } from './textures';

describe('levels of detail', () => {
  it.each([
    // the back end's thumbnail_target_size, longer side
    [4000, 3000, 462], [3000, 4000, 462], [100, 100, 400], [10000, 1000, 1000], [800, 200, 800], [0, 0, 400], [NaN, 10, 400],
  ])('a %s × %s picture has a %s-pixel thumbnail', (w, h, side) => { expect(thumbnailSide(w, h)).toBe(side); });

  it.each([
    ['narrower than 500 on screen: the thumbnail', { screenPx: 480, screenWidth: 480, width: 4000, height: 3000 }, 0],
    ['wide, thumbnail too small: the first step', { screenPx: 600, screenWidth: 600, width: 4000, height: 3000 }, 1024],
    ['a panorama thumbnail that still fills', { screenPx: 900, screenWidth: 900, width: 10000, height: 1000 }, 0],
    ['zoomed in: the next step', { screenPx: 1500, screenWidth: 1500, width: 4000, height: 3000 }, 2048],
    ['never past the picture', { screenPx: 3000, screenWidth: 3000, width: 1200, height: 900 }, 1200],
    ['a picture no larger than its thumbnail keeps it', { screenPx: 3000, screenWidth: 3000, width: 300, height: 200 }, 0],
    ['never past the texture limit', { screenPx: 9000, screenWidth: 9000, width: 12000, height: 9000 }, 4096],
    ['unknown size: by screen alone', { screenPx: 700, screenWidth: 700, width: 0, height: 0 }, 1024],
  ])('%s', (_what, i, side) => { expect(fullSideFor({ ...i, alwaysHighRes: false })).toBe(side); });

  it('high resolution always: every image, at the step that fills it', () => {
    expect(fullSideFor({ screenPx: 40, screenWidth: 40, width: 4000, height: 3000, alwaysHighRes: true })).toBe(1024);
  });

  const view = { cx: 0, cy: 0, halfWidth: 640, halfHeight: 400, zoom: 4, dpr: 1 };
  const el = (id: string, x: number, width = 200) => ({ imageEntityId: id, x, y: 0, width, height: width * 0.75 });
  const box = (e: ReturnType<typeof el>) => ({ left: e.x - e.width / 2, right: e.x + e.width / 2, bottom: -e.height / 2, top: e.height / 2 });
  const image = () => ({ width: 4000, height: 3000, isAnimated: false });

  it('picks images in view nearest the centre first, each entity once at its largest need', () => {
    const elements = [el('far', 5000), el('b', 120), el('a', 10), el('a', 60, 400), el('small', 20, 50)];
    const picks = pickUpgrades(elements, view, box, image, () => 0, false, 4);
    expect(picks).toEqual([{ id: 'a', side: 2048 }, { id: 'b', side: 1024 }, { id: 'far', side: 1024 }]);
    expect(pickUpgrades(elements, view, box, image, () => 0, false, 1)).toEqual([{ id: 'a', side: 2048 }]);
  });

  it('skips what is asked for already, failed (asked past every side) and animated', () => {
    const elements = [el('asked', 0), el('failed', 10), el('gif', 20), el('next', 30, 400)];
    const asked = (id: string) => (id === 'asked' ? 1024 : id === 'failed' ? Infinity : id === 'next' ? 1024 : 0);
    const img = (id: string) => ({ width: 4000, height: 3000, isAnimated: id === 'gif' });
    expect(pickUpgrades(elements, view, box, img, asked, false, 4)).toEqual([{ id: 'next', side: 2048 }]);
  });
});

describe('texture bank levels', () => {
  it('a larger level follows the loaded one; a smaller one arriving late is dropped', async () => {
    const pending = new Map<number, (t: THREE.Texture) => void>();
    const bank = new TextureBank({ load: async () => new THREE.Texture(), loadFull: (_u, side) => new Promise((res) => pending.set(side, res)) });
    bank.requestFull('e', '/original/x', 1024);
    bank.requestFull('e', '/original/x', 1024);
    expect(bank.fullQueue.queued).toBe(1);
    const small = new THREE.Texture();
    pending.get(1024)!(small);
    await Promise.resolve();
    expect(bank.full.get('e')).toBe(small);
    bank.requestFull('e', '/original/x', 4096);
    bank.requestFull('e', '/original/x', 2048);
    expect(bank.fullAsked('e')).toBe(4096);
    const large = new THREE.Texture();
    pending.get(4096)!(large);
    await Promise.resolve();
    expect(bank.full.get('e')).toBe(large);
    bank.dispose();
  });
});
