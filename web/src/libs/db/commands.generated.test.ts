// @vitest-environment node
// Keeps commands.generated.ts in step with the back end's command manifest.
// Regenerate with LUMORA_UPDATE_GOLDEN=1 npx vitest run src/libs/db/commands.generated.test.ts
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { COMMAND_ARGS } from '../../platform/commands.generated';
import type { invokeLogged } from './client';

const manifestPath = fileURLToPath(new URL('../../../../tests/dispatch/command_manifest.txt', import.meta.url));
const generatedPath = fileURLToPath(new URL('../../platform/commands.generated.ts', import.meta.url));

/** Name → interface argument keys; injected states, `app` and `window` are the back end's own. */
export function parseManifest(text: string): Array<[string, string[]]> {
  const out: Array<[string, string[]]> = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const [name, , , ...params] = line.split(/\s+/);
    out.push([name!, params.filter((p) => !p.includes(':') && p !== 'app' && p !== 'window')]);
  }
  return out.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

export function render(rows: Array<[string, string[]]>): string {
  const lines = rows.map(([name, keys]) => `  ${name}: [${keys.map((k) => `'${k}'`).join(', ')}],`);
  return [
    '// Generated from tests/dispatch/command_manifest.txt; a test keeps it in step.',
    '// Every command the back end answers, with its argument keys in declared order.',
    'export const COMMAND_ARGS = {',
    ...lines,
    '} as const;',
    '',
    'export type CommandName = keyof typeof COMMAND_ARGS;',
    'export type CommandArgKey<N extends CommandName> = (typeof COMMAND_ARGS)[N][number];',
    '/** The argument record of command N: only its own keys; a command without arguments takes an empty record. */',
    'export type CommandArgs<N extends CommandName> = [CommandArgKey<N>] extends [never]',
    '  ? { [key: string]: never }',
    '  : { [K in CommandArgKey<N>]?: unknown };',
    '',
    'export function isCommandName(name: string): name is CommandName {',
    '  return Object.prototype.hasOwnProperty.call(COMMAND_ARGS, name);',
    '}',
    '',
  ].join('\n');
}

describe('command table', () => {
  it('matches the manifest', () => {
    const want = render(parseManifest(readFileSync(manifestPath, 'utf8')));
    if (process.env.LUMORA_UPDATE_GOLDEN) writeFileSync(generatedPath, want);
    expect(readFileSync(generatedPath, 'utf8'), 'run with LUMORA_UPDATE_GOLDEN=1 to regenerate').toBe(want);
  });

  it('keeps argument order and drops injected states', () => {
    expect(COMMAND_ARGS.ai_tag_entities).toEqual(['workspaceRoot', 'workspaceId', 'entityIds', 'experts', 'threshold']);
    expect(COMMAND_ARGS.backup_current_schema_version).toEqual([]);
    expect(Object.keys(COMMAND_ARGS).length).toBeGreaterThan(200);
  });
});

// Compile-time cases: tsc fails when a wrong name or key stops being an error.
export function typeCases(call: typeof invokeLogged): void {
  void call('db_switch_workspace', { workspaceRoot: '/w', appDataDir: '/a', workspaceId: 'id' });
  // @ts-expect-error a key the command does not take
  void call('db_switch_workspace', { workspaceRoot: '/w', root: '/w' });
  // @ts-expect-error a name the back end does not answer
  void call('db_switch_workspaces', {});
  // @ts-expect-error a command without arguments takes none
  void call('get_system_info', { verbose: true });
}
