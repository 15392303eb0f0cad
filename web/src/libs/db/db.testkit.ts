// Test support for the client: the back end's command list, to check that
// what the client sends is what the back end declares (names, argument keys
// and their order), and a cache seeded in every key family.
import type { QueryClient } from '@tanstack/react-query';
import { expect, vi } from 'vitest';
import MANIFEST_TEXT from '../../../../tests/dispatch/command_manifest.txt?raw';
import { bridge } from '../../test/fakeBridge';
import { logger } from '../logger';

export const NOW = expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
export const UUID = expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
export const SORT = { field: 'createdAt', direction: 'desc' };
/** What a change of links invalidates. */
export const LINK_FAMILIES = ['entityLinks', 'graph', 'layout'];
/** What a change of a file (or image) invalidates. */
export const FILE_FAMILIES = [
  'allContent', 'breadcrumb', 'byIds', 'colorSearch', 'dashboardStats', 'files', 'graph', 'layout', 'recentFiles', 'search', 'similarImages', 'trash',
];

function load(): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const line of MANIFEST_TEXT.split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    const [name, , , ...params] = line.trim().split(/\s+/);
    // Injected states, the app and the window are not sent by the interface.
    out.set(name!, params.filter((p) => !p.includes(':') && p !== 'app' && p !== 'window'));
  }
  return out;
}

let manifest: Map<string, string[]> | null = null;

/** Fails unless `command` is declared and `args` uses only its keys, in declared order. */
export function expectDeclared(command: string, args: Record<string, unknown>): void {
  manifest ??= load();
  const declared = manifest.get(command);
  expect(declared, `${command} is not a back-end command`).toBeDefined();
  const sent = Object.keys(args);
  const order = sent.map((key) => declared!.indexOf(key));
  expect(order.every((i) => i >= 0), `${command} sent ${sent.join(',')}; declared ${declared!.join(',')}`).toBe(true);
  expect([...order].sort((a, b) => a - b), `${command} keys out of declared order`).toEqual(order);
}

/** Every key family the client uses. */
export const FAMILIES = [
  'users', 'workspaces', 'tutorialCounts', 'directories', 'files', 'canvases', 'tags', 'tagHierarchies', 'tagGroups', 'tagLinks',
  'tagColorGroups', 'creators', 'search', 'colorSearch', 'colorSearchResolve', 'similarSource', 'similarImages', 'similarResolve',
  'layout', 'byIds', 'trash', 'allContent', 'recentFiles', 'dashboardStats', 'defaultImportFolder', 'breadcrumb', 'entityLinks',
  'multiFolderImages', 'bulkEntities', 'bulkFieldStates', 'graph', 'backups',
];

/** Caches one query in every key family. */
export function seedFamilies(qc: QueryClient): void {
  for (const word of FAMILIES) qc.setQueryData(['entities', word, 'seeded'], ['cached']);
}

/** The families whose seeded query is now invalidated, sorted. */
export async function invalidatedFamilies(qc: QueryClient): Promise<string[]> {
  await new Promise((r) => setTimeout(r, 0));
  return FAMILIES.filter((word) => qc.getQueryState(['entities', word, 'seeded'])?.isInvalidated).sort();
}

/** One client call: what it sends, what it gives back, what it invalidates and logs. */
export interface CallCase<Target> {
  name: string;
  run: (target: Target) => Promise<unknown>;
  answer: unknown;
  command: string;
  args: Record<string, unknown>;
  result: unknown;
  /** Families invalidated; left out when the call's effect on the cache is not the point. */
  families?: string[];
  /** Text the debug line must hold. */
  label?: string;
}

/** Runs one case against the fake bridge; `qc` must be seeded with `seedFamilies`. */
export async function checkCall<Target>(c: CallCase<Target>, target: Target, qc: QueryClient): Promise<void> {
  const debug = vi.spyOn(logger, 'debug');
  bridge.on(c.command, () => c.answer);
  await expect(c.run(target)).resolves.toEqual(c.result);
  expect(bridge.calls).toEqual([{ command: c.command, args: c.args }]);
  if (c.families) expect(await invalidatedFamilies(qc)).toEqual([...c.families].sort());
  if (c.label) expect(String(debug.mock.calls[0]?.[0])).toContain(c.label);
}
