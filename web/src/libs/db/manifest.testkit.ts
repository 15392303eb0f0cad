// Test support: the back end's command list, to check that what the client
// sends is what the back end declares (names, argument keys and their order).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect } from 'vitest';

const MANIFEST = fileURLToPath(new URL('../../../../tests/dispatch/command_manifest.txt', import.meta.url));

function load(): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const line of readFileSync(MANIFEST, 'utf8').split('\n')) {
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
