import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';
import { CommandNotFoundError } from '../../platform/errors';
import { PipelineCancelled, resumePipeline } from './pipelineResume';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Art', rootPath: '/pics', dataPath: '/data' } as Workspace;
let disk: FakeDisk;
let stored: unknown;

beforeEach(() => {
  disk = new FakeDisk().add('/data/lumora-thumbnails');
  resetFakeBackend(fakeNative(disk));
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  workspaceStore.getState().resetPipelineLocks();
  stored = 'done';
  bridge.on('db_get_pipeline_state', () => { if (stored instanceof Error) throw stored.message; return stored; });
  bridge.on('db_set_pipeline_state', ({ state }) => { stored = state; });
  bridge.on('db_workspace_has_entities', () => true);
  for (const c of ['db_process_thumbnails_streaming', 'db_reconcile_workspace', 'db_index_workspace_streaming']) {
    bridge.on(c, () => { expect(workspaceStore.getState().pipelineActive).toBe(true); return null; });
  }
});

const runs = () => bridge.calls.filter((c) => c.command.endsWith('_streaming') || c.command === 'db_reconcile_workspace');

describe('resuming the pipeline at open', () => {
  it.each([
    ['done', [], 'done'],
    ['none', [{ command: 'db_index_workspace_streaming', args: { workspaceRoot: '/pics', workspaceId: 'w1', userId: 'u1' } }], 'none'],
    ['scanning', [{ command: 'db_index_workspace_streaming', args: { workspaceRoot: '/pics', workspaceId: 'w1', userId: 'u1' } }], 'scanning'],
    ['thumbs', [{ command: 'db_process_thumbnails_streaming', args: { workspaceRoot: '/pics', workspaceId: 'w1' } }], 'thumbs'],
    ['reconciling', [{ command: 'db_reconcile_workspace', args: { workspaceRoot: '/pics', workspaceId: 'w1', userId: 'u1' } }], 'reconciling'],
    // A crash mid-rescan: stored back as done, nothing runs.
    ['rescan', [], 'done'],
    ['garbage', [{ command: 'db_index_workspace_streaming', args: { workspaceRoot: '/pics', workspaceId: 'w1', userId: 'u1' } }], 'garbage'],
  ])('stored %s', async (state, expected, after) => {
    stored = state;
    await resumePipeline(ws, 'u1');
    expect(runs()).toEqual(expected);
    expect(stored).toBe(after);
    expect(workspaceStore.getState().pipelineActive).toBe(false);
  });

  it('regenerates thumbnails when their folder is gone, re-indexes an empty database', async () => {
    disk.paths.clear();
    await resumePipeline(ws, 'u1');
    expect(stored).toBe('thumbs');
    expect(runs().map((c) => c.command)).toEqual(['db_process_thumbnails_streaming']);

    bridge.calls.length = 0;
    disk.add('/data/lumora-thumbnails');
    stored = 'done';
    bridge.on('db_workspace_has_entities', () => false);
    await resumePipeline(ws, 'u1');
    expect(stored).toBe('none');
    expect(runs().map((c) => c.command)).toEqual(['db_index_workspace_streaming']);
  });

  it('reads a failing state query as none', async () => {
    stored = new Error('no profile');
    await resumePipeline(ws, 'u1');
    expect(runs().map((c) => c.command)).toEqual(['db_index_workspace_streaming']);
  });

  it('turns a cancelled run into a quiet stop and passes other failures on', async () => {
    stored = 'none';
    bridge.on('db_index_workspace_streaming', () => { throw 'pipeline cancelled'; });
    await expect(resumePipeline(ws, 'u1')).rejects.toBeInstanceOf(PipelineCancelled);
    bridge.on('db_index_workspace_streaming', () => { throw 'CONTENT_ROOT_OFFLINE: /pics'; });
    await expect(resumePipeline(ws, 'u1')).rejects.toBe('CONTENT_ROOT_OFFLINE: /pics');
    expect(workspaceStore.getState().pipelineActive).toBe(false);
  });

  it('lets the open go on when this build has no run commands', async () => {
    stored = 'none';
    bridge.on('db_index_workspace_streaming', () => { throw new CommandNotFoundError('db_index_workspace_streaming', 'not found'); });
    await expect(resumePipeline(ws, 'u1')).resolves.toBeUndefined();
    expect(workspaceStore.getState().pipelineActive).toBe(false);
  });
});
