import { afterEach, describe, expect, it, vi } from 'vitest';
import { dialog, fs, opener, PluginError, viewerLabel } from '.';
import { answer } from '../test/fetch';

afterEach(() => {
  vi.unstubAllGlobals();
  window.history.replaceState(null, '', '/');
});

function body(fetch: ReturnType<typeof answer>, call = 0): unknown {
  return JSON.parse(fetch.mock.calls[call]![1]!.body as string);
}

describe('plug-in calls', () => {
  it('posts the arguments with the window label to the operation route', async () => {
    window.history.replaceState(null, '', '/?label=viewer-9');
    const fetch = answer(200, 'true');
    await expect(fs.exists('/a b')).resolves.toBe(true);
    expect(fetch.mock.calls[0]![0]).toBe('/plugin/fs/exists');
    const init = fetch.mock.calls[0]![1]!;
    expect((init.headers as Record<string, string>)['X-Lumora-Window']).toBe('viewer-9');
    expect(body(fetch)).toEqual({ path: '/a b' });
  });

  it.each([
    [403, '"forbidden path: /etc/x may not be read"', 'forbidden path: /etc/x may not be read'],
    [422, '"No such file or directory (os error 2)"', 'No such file or directory (os error 2)'],
    [404, '"unknown plugin operation: fs/read_text_file"', 'unknown plugin operation: fs/read_text_file'],
  ])('rejects %i with the back end text', async (status, text, message) => {
    answer(status, text);
    const failure = fs.readTextFile('/etc/x').catch((e: unknown) => e);
    const error = (await failure) as PluginError;
    expect(error).toBeInstanceOf(PluginError);
    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
    expect(error.operation).toBe('fs/read_text_file');
  });

  it('sends bytes as base64 and reads raw bytes back', async () => {
    const fetch = answer(200, 'null');
    await fs.writeFile('/r/x.bin', new Uint8Array([0, 1, 2, 255]));
    expect(body(fetch)).toEqual({ path: '/r/x.bin', data: 'AAEC/w==' });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(new Uint8Array([7, 8]), { status: 200 })));
    await expect(fs.readFile('/r/x.bin')).resolves.toEqual(new Uint8Array([7, 8]));
  });

  describe('a file larger than one request', () => {
    // Two full pieces and a short one, each byte telling its place.
    const data = new Uint8Array(2 * fs.WRITE_PIECE_BYTES + 3).map((_, i) => (i * 7 + (i >> 16)) & 255);
    function backEnd(fails: (url: string, args: { offset?: number }) => boolean = () => false) {
      const fetch = vi.fn(async (url: string, init?: RequestInit) => {
        if (fails(url, JSON.parse(init!.body as string) as { offset?: number })) return new Response('"No space left on device (os error 28)"', { status: 422 });
        return new Response(url.endsWith('/write_file_begin') ? '"w1"' : 'null', { status: 200 });
      });
      vi.stubGlobal('fetch', fetch);
      return fetch;
    }
    const sent = (fetch: ReturnType<typeof backEnd>) => fetch.mock.calls.map(([url, init]) => ({ url, args: JSON.parse(init!.body as string) as Record<string, unknown>, length: (init!.body as string).length }));

    it('goes in bounded pieces, in order, and is committed once all landed', async () => {
      const fetch = backEnd();
      await fs.writeFile('/r/board.png', data);
      const calls = sent(fetch);
      expect(calls.map((c) => c.url)).toEqual(['/plugin/fs/write_file_begin', ...Array(3).fill('/plugin/fs/write_file_piece'), '/plugin/fs/write_file_commit']);
      expect(calls[0]!.args).toEqual({ path: '/r/board.png' });
      const pieces = calls.slice(1, 4);
      expect(pieces.map((c) => [c.args.id, c.args.offset])).toEqual([['w1', 0], ['w1', fs.WRITE_PIECE_BYTES], ['w1', 2 * fs.WRITE_PIECE_BYTES]]);
      for (const c of calls) expect(c.length).toBeLessThan(16 * 1024 * 1024);
      const joined = Buffer.concat(pieces.map((c) => Buffer.from(c.args.data as string, 'base64')));
      expect(joined.equals(Buffer.from(data))).toBe(true);
      expect(calls[4]!.args).toEqual({ id: 'w1' });
    });

    it('is dropped, never committed, when a piece fails', async () => {
      const fetch = backEnd((url, args) => url === '/plugin/fs/write_file_piece' && args.offset === fs.WRITE_PIECE_BYTES);
      const error = (await fs.writeFile('/r/board.png', data).catch((e: unknown) => e)) as PluginError;
      expect(error).toBeInstanceOf(PluginError);
      expect(error.message).toBe('No space left on device (os error 28)');
      expect(sent(fetch).map((c) => c.url.replace('/plugin/fs/', ''))).toEqual(['write_file_begin', 'write_file_piece', 'write_file_piece', 'write_file_abort']);
      expect(sent(fetch).at(-1)!.args).toEqual({ id: 'w1' });
    });
  });

  it('splits text lines without their ends', async () => {
    answer(200, JSON.stringify('a\r\nb\n\nc\n'));
    await expect(fs.readTextFileLines('/r/t.txt')).resolves.toEqual(['a', 'b', '', 'c']);
  });

  it('answers one path, a list or null from the open dialog', async () => {
    answer(200, '["/a.png","/b.png"]');
    await expect(dialog.open({ multiple: true })).resolves.toEqual(['/a.png', '/b.png']);
    answer(200, '["/a.png"]');
    await expect(dialog.open()).resolves.toBe('/a.png');
    answer(200, 'null');
    await expect(dialog.open({ directory: true })).resolves.toBeNull();
  });

  it('asks with the right buttons', async () => {
    const fetch = answer(200, 'false');
    await expect(dialog.ask('Delete?', { title: 'Confirm', kind: 'warning' })).resolves.toBe(false);
    expect(body(fetch)).toMatchObject({ message: 'Delete?', title: 'Confirm', kind: 'warning', buttons: 'yes-no' });
  });
});

describe('opener and labels', () => {
  it.each([
    ['https://example.com', true],
    [' mailto:a@b.c', true],
    ['TEL:+1', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
  ])('isOpenableUrl(%j)', (url, ok) => {
    expect(opener.isOpenableUrl(url)).toBe(ok);
  });

  it.each([
    ['0b7f-AZ_9', 'viewer-0b7f-AZ_9'],
    ['a b/c.d', 'viewer-a_b_c_d'],
    ['café🙂', 'viewer-caf__'],
  ])('viewerLabel(%j)', (id, label) => {
    expect(viewerLabel(id)).toBe(label);
  });
});
