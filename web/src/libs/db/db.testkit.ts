// Test support for the client: the back end's command list, to check that
// what the client sends is what the back end declares (names, argument keys
// and their order), and a cache seeded in every key family.
import type { QueryClient } from '@tanstack/react-query';
import { expect } from 'vitest';
import MANIFEST_TEXT from '../../../../tests/dispatch/command_manifest.txt?raw';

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

const FAMILIES = [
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
