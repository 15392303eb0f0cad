import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { stageFileInPieces } from './stagePieces';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

describe('stageFileInPieces', () => {
  let received: string;
  beforeEach(() => {
    bridge.reset();
    received = '';
    bridge.on('stage_file_begin', () => 'id1');
    bridge.on('stage_file_piece', ({ offset, data }) => {
      expect(offset).toBe(received.length);
      received += atob(String(data));
      return null;
    });
    bridge.on('stage_file_commit', () => '/tmp/lumora-downloads/a.png');
    bridge.on('stage_file_abort', () => true);
  });

  it('sends the bytes in order, a piece at a time, and answers the staged path', async () => {
    const bytes = 'abcdefghij';
    await expect(stageFileInPieces(new File([bytes], 'a.png'), 4)).resolves.toBe('/tmp/lumora-downloads/a.png');
    expect(received).toBe(bytes);
    expect(bridge.callsOf('stage_file_piece').map((c) => c.offset)).toEqual([0, 4, 8]);
    expect(bridge.callsOf('stage_file_begin')).toEqual([{ name: 'a.png' }]);
    expect(bridge.callsOf('stage_file_abort')).toEqual([]);
  });

  it('a refused piece ends the staging: no commit, the file dropped', async () => {
    bridge.on('stage_file_piece', ({ offset }) => {
      if (offset === 4) throw 'No space left on device';
      return null;
    });
    await expect(stageFileInPieces(new File(['abcdefghij'], 'a.png'), 4)).rejects.toBe('No space left on device');
    expect(bridge.callsOf('stage_file_commit')).toEqual([]);
    expect(bridge.callsOf('stage_file_abort')).toEqual([{ id: 'id1' }]);
  });
});
