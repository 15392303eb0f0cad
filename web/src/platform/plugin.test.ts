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
