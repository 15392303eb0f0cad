// A board file through the import command into a canvas, opened in the
// editor beside a drawing of the board's own layout. The board is written
// here with the sqlite3 shell: pictures, a group, a flip, a crop, a note and
// a pen stroke.
import { execFileSync } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { BOARD_SCHEMA_SQL, be, board2x, hex, transform } from './boardFile';
import { rgbPng } from './png';
import { expect, test } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { openApp } from './localBuild';
import { shotsWanted } from './screenshots';

/** A PNG in quarters of two shades of one colour, so a crop and a flip show. */
function png(w: number, h: number, [r, g, b]: [number, number, number]): Buffer {
  return rgbPng(w, h, (x, y) => {
    const light = (x < w / 2) !== (y < h / 2) ? 0 : 70;
    const mark = x < w / 8 && y < h / 8 ? -120 : 0; // a dark corner: top left
    return [r + light + mark, g + light + mark, b + light + mark];
  });
}

const u32 = (v: number) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
/** A rectangle as a serialised QPainterPath. */
function rectPath(x0: number, y0: number, x1: number, y1: number): Buffer {
  const pts: Array<[number, number]> = [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]];
  return Buffer.concat([Buffer.from('QPainterPath\0', 'latin1'), u32(pts.length), ...pts.map(([x, y], i) => Buffer.concat([u32(i === 0 ? 0 : 1), be(x, y)]))]);
}
/** One pen stroke of `points` in a colour, as the board's stroke list. */
function strokes(points: Array<[number, number]>, [r, g, b]: [number, number, number], width: number): Buffer {
  const colour = Buffer.alloc(12); colour[0] = 1; colour.writeUInt16BE(0xffff, 1); colour.writeUInt16BE(r * 257, 3); colour.writeUInt16BE(g * 257, 5); colour.writeUInt16BE(b * 257, 7);
  return Buffer.concat([Buffer.from('QList<GraphicsDrawItem::Stroke>\0', 'latin1'), u32(1), colour, be(width), u32(points.length),
    ...points.map(([x, y]) => Buffer.concat([u32(0), be(x, y)])), Buffer.alloc(28)]);
}

/** What the board holds, in world coordinates, for the script's own drawing. */
interface Placed { kind: 'image' | 'text' | 'stroke'; label: string; x: number; y: number; w: number; h: number; colour: string; flip?: boolean; crop?: string; grouped?: boolean }

const GROUP_LABEL = 'Reference group';

function boardSql(): { sql: string; placed: Placed[] } {
  const red = png(400, 300, [180, 40, 40]);
  const teal = png(300, 400, [20, 130, 120]);
  const gold = png(400, 400, [200, 150, 20]);
  const hash = (c: string) => `'${c.repeat(32)}'`;
  let sql = BOARD_SCHEMA_SQL;
  sql += `INSERT INTO images VALUES (1, 1, NULL, 'png', ${hash('r')}, ${hex(red)}, 400, 300);`;
  sql += `INSERT INTO images VALUES (2, 1, NULL, 'png', ${hash('t')}, ${hex(teal)}, 300, 400);`;
  sql += `INSERT INTO images VALUES (3, 1, NULL, 'png', ${hash('g')}, ${hex(gold)}, 400, 400);`;
  // A group's name is the label the board shows on it; pictures, notes and drawings carry none here.
  const item = (id: number, parent: number | null, xf: Buffer, z: number, name?: string) => `INSERT INTO items VALUES (${id}, ${parent ?? 'NULL'}, ${name ? `'${name}'` : 'NULL'}, ${hex(xf)}, ${z}, 1);`;
  // A group holding the red picture and the note.
  sql += item(1, null, transform(1, 0, 0, 1, 0, 0), 0, GROUP_LABEL) + "INSERT INTO items_groups VALUES (1, '#ff336699');";
  // Pictures: the item's origin is the picture's centre.
  sql += item(2, 1, transform(1, 0, 0, 1, -450, -150), 1) + `INSERT INTO items_images VALUES (2, 1, ${hex(transform(1, 0, 0, 1, -200, -150))}, x'');`;
  sql += item(3, null, transform(-1, 0, 0, 1, 50, -150), 2) + `INSERT INTO items_images VALUES (3, 2, ${hex(transform(1, 0, 0, 1, -150, -200))}, x'');`;
  // The gold picture cropped to its right half, off centre.
  sql += item(4, null, transform(1, 0, 0, 1, 450, -150), 3) + `INSERT INTO items_images VALUES (4, 3, ${hex(transform(1, 0, 0, 1, -200, -200))}, ${hex(rectPath(0, -200, 200, 200))});`;
  sql += item(5, 1, transform(1, 0, 0, 1, -650, 150), 4)
    + `INSERT INTO items_notes VALUES (5, ${hex(be(400, -1))}, '#fffff3b0', '<p><span style="font-size:28px; color:#202020">Board notes</span></p><p><span style="font-size:18pt; color:#202020">in points</span></p>');`;
  sql += item(6, null, transform(1, 0, 0, 1, 0, 0), 5) + `INSERT INTO items_drawings VALUES (6, ${hex(strokes([[-100, 250], [0, 320], [100, 250], [200, 320]], [40, 60, 200], 10))});`;
  sql += `INSERT INTO metadata VALUES (1, ${hex(be(-700, -400, 1400, 800))}, 'v.1');`;
  const placed: Placed[] = [
    { kind: 'image', label: 'red (group)', x: -650, y: -300, w: 400, h: 300, colour: '#b42828', grouped: true },
    { kind: 'image', label: 'teal, flipped', x: -100, y: -350, w: 300, h: 400, colour: '#148278', flip: true },
    { kind: 'image', label: 'gold, right half', x: 450, y: -350, w: 200, h: 400, colour: '#c89614', crop: 'right half' },
    { kind: 'text', label: 'Board notes / in points', x: -650, y: 150, w: 400, h: 90, colour: '#fff3b0', grouped: true },
    { kind: 'stroke', label: 'stroke', x: -100, y: 250, w: 300, h: 70, colour: '#283cc8' },
  ];
  return { sql, placed };
}

/** The board's own layout as boxes, in the same world-to-screen mapping as the view it saved. */
function layoutHtml(placed: Placed[], dark: boolean): string {
  const boxes = placed.map((p) => `<div style="position:absolute;left:${p.x + 700}px;top:${p.y + 400}px;width:${p.w}px;height:${p.h}px;background:${p.kind === 'stroke' ? 'transparent' : p.colour};border:${p.kind === 'stroke' ? `3px dashed ${p.colour}` : 'none'};font:16px sans-serif;color:${p.kind === 'text' ? '#202020' : '#fff'};${p.flip ? 'transform:scaleX(-1);' : ''}"><span style="display:inline-block;${p.flip ? 'transform:scaleX(-1);' : ''}">${p.label}</span></div>`).join('');
  // The group's background: its members' box with the canvas's 24 px padding, its label above.
  const members = placed.filter((p) => p.grouped);
  const [gx, gy] = [Math.min(...members.map((p) => p.x)) - 24, Math.min(...members.map((p) => p.y)) - 24];
  const [gr, gb] = [Math.max(...members.map((p) => p.x + p.w)) + 24, Math.max(...members.map((p) => p.y + p.h)) + 24];
  const group = `<div style="position:absolute;left:${gx + 700}px;top:${gy + 400}px;width:${gr - gx}px;height:${gb - gy}px;background:rgba(51,102,153,${0xff / 255});border-radius:16px"><span style="position:absolute;bottom:100%;left:0;font:24px sans-serif;color:#336699">${GROUP_LABEL}</span></div>`;
  return `<html><body style="margin:0;background:${dark ? '#1e1e1e' : '#f4f4f4'}"><div style="position:relative;width:1400px;height:800px;transform-origin:0 0;transform:scale(var(--s))">${group}${boxes}</div></body></html>`;
}

test('a board imported into a canvas opens as the board looked', async ({ backend, page }, testInfo) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 0, name: 'Boards' });
  const { sql, placed } = boardSql();
  const dbPath = join(backend.home, 'board.sqlite');
  execFileSync('sqlite3', [dbPath], { input: sql });
  const boardPath = join(backend.home, 'Mood.pur');
  await writeFile(boardPath, board2x(await readFile(dbPath), 6000));

  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const report = await ipc<Record<string, unknown>>(backend, 'db_import_pureref_streaming', { purFilePath: boardPath, userId: seeded.userId, workspaceId: seeded.workspaceId, workspaceRoot: seeded.rootPath, reuseInPlace: false });
  expect(report).toMatchObject({ discovered: 3, imported: 3, notes: 1, drawings: 1, groups: 1, flaggedNoSource: 0 });
  const canvas = JSON.parse(await readFile(join(seeded.rootPath, 'Mood', 'Mood.lumora-canvas'), 'utf8')) as { elements: Array<Record<string, unknown>> };
  const images = canvas.elements.filter((e) => e.type === 'image');
  // sized as the board stored the pictures; the crop keeps a part of the gold one
  expect(images.map((e) => [e.width, e.height]).slice(0, 2)).toEqual([[400, 300], [300, 400]]);
  expect(images).toHaveLength(3);
  expect((canvas as unknown as { layers: Array<{ id: string; name: string }> }).layers.find((l) => l.id === 'pur-group-1')?.name).toBe(GROUP_LABEL);
  console.log('[board] elements', JSON.stringify(canvas.elements.map((e) => ({ type: e.type, x: e.x, y: e.y, w: e.width, h: e.height, rotation: e.rotation, flipX: e.flipX, crop: e.crop }))));
  await ipc(backend, 'db_close_workspace', {});

  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${String(report.canvasFileId)}`);
  await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 15_000 });
  if (!shotsWanted) return;
  const dir = process.env.BOARD_SHOTS ?? testInfo.outputPath();
  const layout = await page.context().newPage();
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    for (const [w, h] of [[1280, 800], [800, 600]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForTimeout(800);
      await page.screenshot({ path: join(dir, `board-canvas-${theme}-${w}.png`) });
      await layout.setViewportSize({ width: w, height: h });
      await layout.setContent(layoutHtml(placed, theme === 'dark').replace('var(--s)', String(Math.min(w / 1400, h / 800))));
      await layout.screenshot({ path: join(dir, `board-layout-${theme}-${w}.png`) });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
});
