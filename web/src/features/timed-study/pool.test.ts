import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { getDbNative } from '../../libs/db/facade';
import type { Entity } from '../../libs/schema';
import { folderReads, formatDuration, formatMs, readFolderPool, seededShuffle } from './pool';
import type { StudyFolder } from './store';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const WS = 'ws';
const ROOT = 'ws';
const OTHER_ROOT = 'r2';

// Folders under the primary root, and images in them; names hold the characters
// a GLOB or LIKE pattern would read as wildcards.
const DIRS: Array<[id: string, path: string, name: string]> = [
  ['dArt', '/', 'Art'], ['dArt2', '/', 'Art2'], ['dArtSub', '/Art', 'sub'], ['dart', '/', 'art'],
  ['dStar', '/', 'a*b'], ['daxb', '/', 'axb'], ['dQ', '/', 'q?'], ['dqx', '/', 'qx'], ['dBr', '/', '[x]'], ['dx', '/', 'x'],
  ['dU', '/', 'u_'], ['duv', '/', 'uv'], ['dP', '/', 'p%'], ['dpz', '/', 'pzz'],
];
const image = (id: string, path: string, parentId: string | null, rootId = ROOT): Entity =>
  ({ id, kind: 'file', fileType: 'image', workspaceId: WS, rootId, path, parentId, name: `${id}.png` }) as Entity;
const IMAGES: Entity[] = [
  image('top', '/', null), image('other-root', '/', null, OTHER_ROOT),
  ...DIRS.flatMap(([id, path, name]) => {
    const full = path === '/' ? `/${name}` : `${path}/${name}`;
    return [image(`${id}-1`, full, id), image(`${id}-deep`, `${full}/deeper`, `${id}-deeper`)];
  }),
];

/** The back end's reading of a filter: an exact path, or an exact case-sensitive prefix. */
function matches(e: Entity, f: Record<string, unknown>): boolean {
  if (f.workspaceId !== undefined && e.workspaceId !== f.workspaceId) return false;
  if (f.rootId !== undefined && e.rootId !== f.rootId) return false;
  if ('parentId' in f && (e.parentId ?? null) !== f.parentId) return false;
  if (typeof f.path === 'string' && e.path !== f.path) return false;
  if (f.path && typeof f.path === 'object' && !String(e.path).startsWith((f.path as { $prefix: string }).$prefix)) return false;
  return true;
}

beforeEach(() => {
  resetFakeBackend();
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_image', ({ filter }) => IMAGES.filter((e) => matches(e, (filter ?? {}) as Record<string, unknown>)));
});

const folder = (id: string): StudyFolder => {
  const d = DIRS.find((x) => x[0] === id)!;
  return { id, name: d[2], path: d[1] === '/' ? `/${d[2]}` : `${d[1]}/${d[2]}`, rootId: ROOT, isRoot: false };
};
const root = (id: string): StudyFolder => ({ id, name: id, path: '', rootId: id, isRoot: true });

async function pool(folders: StudyFolder[], sub: boolean): Promise<string[]> {
  const db = await getDbNative();
  return (await readFolderPool((f) => db.get.many.image(f), WS, folders, sub)).map((e) => e.id);
}

describe('the folder pool', () => {
  it.each<{ name: string; folders: StudyFolder[]; sub: boolean; filters: unknown[]; ids: string[] }>([
    {
      name: 'a root alone', folders: [root(ROOT)], sub: false,
      filters: [{ workspaceId: WS, parentId: null, rootId: ROOT }], ids: ['top'],
    },
    {
      name: 'a root with subfolders', folders: [root(OTHER_ROOT)], sub: true,
      filters: [{ workspaceId: WS, rootId: OTHER_ROOT }], ids: ['other-root'],
    },
    {
      name: 'a folder alone', folders: [folder('dArt')], sub: false,
      filters: [{ workspaceId: WS, parentId: 'dArt' }], ids: ['dArt-1'],
    },
    {
      name: 'Art with subfolders keeps out its sibling Art2 and art', folders: [folder('dArt')], sub: true,
      filters: [{ workspaceId: WS, rootId: ROOT, path: '/Art' }, { workspaceId: WS, rootId: ROOT, path: { $prefix: '/Art/' } }],
      ids: ['dArt-1', 'dArt-deep', 'dArtSub-1', 'dArtSub-deep'],
    },
    ...(['dStar', 'dQ', 'dBr', 'dU', 'dP'] as const).map((id) => ({
      name: `"${folder(id).name}" with subfolders matches itself only`, folders: [folder(id)], sub: true,
      filters: [{ workspaceId: WS, rootId: ROOT, path: folder(id).path }, { workspaceId: WS, rootId: ROOT, path: { $prefix: `${folder(id).path}/` } }],
      ids: [`${id}-1`, `${id}-deep`],
    })),
    {
      name: 'folders in id order, each image once', folders: [folder('dArtSub'), folder('dArt')], sub: true,
      filters: [
        { workspaceId: WS, rootId: ROOT, path: '/Art' }, { workspaceId: WS, rootId: ROOT, path: { $prefix: '/Art/' } },
        { workspaceId: WS, rootId: ROOT, path: '/Art/sub' }, { workspaceId: WS, rootId: ROOT, path: { $prefix: '/Art/sub/' } },
      ],
      ids: ['dArt-1', 'dArt-deep', 'dArtSub-1', 'dArtSub-deep'],
    },
  ])('$name', async ({ folders, sub, filters, ids }) => {
    expect(await pool(folders, sub)).toEqual(ids);
    expect(bridge.callsOf('db_get_many_image').map((a) => a.filter)).toEqual(filters);
  });

  it('reads of one folder', () => {
    expect(folderReads(WS, folder('dArt'), false)).toEqual([{ workspaceId: WS, parentId: 'dArt' }]);
  });
});

describe('the seeded preview shuffle', () => {
  it('follows the generator step by step from seed 1', () => {
    // s1 = 1 * 1664525 + 1013904223 = 1015568748; j = s1 mod 4
    // s2 = (s1 * 1664525 + 1013904223) as int32 = 1586005467; j = s2 mod 3
    // s3 = -2129264258 as int32, 2165703038 unsigned; j = that mod 2
    expect(seededShuffle(['a', 'b', 'c', 'd'], 1)).toEqual(manual(['a', 'b', 'c', 'd'], [1015568748 % 4, 1586005467 % 3, 2165703038 % 2]));
    // A time seed far past 32 bits takes the same steps as its low 32 bits (exact arithmetic, no float rounding).
    expect(seededShuffle(Array.from({ length: 9 }, (_, i) => i), 1766188800000)).toEqual(seededShuffle(Array.from({ length: 9 }, (_, i) => i), 1766188800000 % 2 ** 32));
  });
  it('is stable for one seed, differs for another, keeps every item', () => {
    const items = Array.from({ length: 50 }, (_, i) => i);
    const a = seededShuffle(items, 1766188800000);
    expect(seededShuffle(items, 1766188800000)).toEqual(a);
    expect(seededShuffle(items, 1766188800001)).not.toEqual(a);
    expect([...a].sort((x, y) => x - y)).toEqual(items);
    expect(seededShuffle([], 1)).toEqual([]);
    expect(seededShuffle(['only'], 1)).toEqual(['only']);
  });
});

function manual<T>(items: T[], js: number[]): T[] {
  const out = [...items];
  js.forEach((j, k) => {
    const i = out.length - 1 - k;
    [out[i], out[j]] = [out[j]!, out[i]!];
  });
  return out;
}

describe('duration texts', () => {
  it.each([
    [0, '0s'], [1, '1s'], [45, '45s'], [59, '59s'], [60, '1m'], [120, '2m'], [150, '2m 30s'], [3600, '60m'], [3601, '60m 1s'], [59_940, '999m'],
  ])('%i seconds: %s', (s, text) => expect(formatDuration(s)).toBe(text));
  it.each([[44_499, '44s'], [44_500, '45s'], [59_600, '1m'], [149_700, '2m 30s']])('%i ms: %s', (ms, text) => expect(formatMs(ms)).toBe(text));
});
