import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { nativeCommands, workspaceCommands } from './commands';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

beforeEach(() => resetFakeBackend());

describe('command name maps', () => {
  it('have their sizes and the named exceptions', () => {
    expect(Object.keys(nativeCommands)).toHaveLength(80);
    expect(Object.keys(workspaceCommands)).toHaveLength(22);
    expect(Object.keys(nativeCommands).slice(0, 2)).toEqual(['watchDirectory', 'stopWatching']);
    expect(nativeCommands).toHaveProperty('dbIndexWorkspaceStreaming');
    expect(nativeCommands).toHaveProperty('dbPostV13AutoMergeEmptyOrphans');
    expect(nativeCommands).toHaveProperty('extractImageMetadata');
    expect(workspaceCommands).toHaveProperty('getMigrationProgress');
    expect(workspaceCommands).toHaveProperty('checkWorkspacePathsAvailable');
  });

  it('pass the argument record through unchanged', async () => {
    bridge.on('db_peek_workspace_id', (args) => args);
    await expect(workspaceCommands.peekWorkspaceId!({ workspaceRoot: '/a', dataPath: null })).resolves.toEqual({ workspaceRoot: '/a', dataPath: null });
  });
});
