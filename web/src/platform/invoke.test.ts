import { describe, expect, it, vi } from 'vitest';
import { answer } from '../test/fetch';
import {
  BridgeError,
  CommandError,
  CommandNotFoundError,
  ForbiddenError,
  TransportError,
  UnauthorizedError,
  emit,
  invoke,
} from '.';

describe('invoke', () => {
  it('posts JSON to /ipc/<command> with the window label and the session cookie', async () => {
    window.history.replaceState(null, '', '/?label=viewer%202');
    const fetch = answer(200, '{"ok":true}');

    await invoke('get_system_info');
    await invoke('open_board' as never, { id: 7, name: 'a "b"' } as never);

    expect(fetch.mock.calls).toEqual([
      [
        '/ipc/get_system_info',
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'viewer 2' },
          body: '{}',
          credentials: 'same-origin',
        },
      ],
      [
        '/ipc/open_board',
        expect.objectContaining({ body: '{"id":7,"name":"a \\"b\\""}' }),
      ],
    ]);
  });

  it('labels the window "main" when the page URL names none', async () => {
    const fetch = answer(200, 'null');
    await invoke('x' as never);
    expect(fetch.mock.calls[0]?.[1]?.headers).toMatchObject({ 'X-Lumora-Window': 'main' });
  });

  it.each([
    ['an object', '{"totalRamMb":1,"appVersion":"0.1.0"}', { totalRamMb: 1, appVersion: '0.1.0' }],
    ['null', 'null', null],
    ['a string', '"done"', 'done'],
  ])('resolves with the parsed result: %s', async (_, body, expected) => {
    answer(200, body);
    await expect(invoke('x' as never)).resolves.toEqual(expected);
  });

  it.each([
    { status: 404, body: '"Command foo not found"', type: CommandNotFoundError, message: 'Command foo not found', value: undefined },
    { status: 422, body: '"disk full"', type: CommandError, message: 'disk full', value: 'disk full' },
    { status: 422, body: '{"code":"io","path":"/a"}', type: CommandError, message: '{"code":"io","path":"/a"}', value: { code: 'io', path: '/a' } },
    { status: 401, body: '"bad token"', type: UnauthorizedError, message: 'bad token', value: undefined },
    { status: 401, body: '', type: UnauthorizedError, message: 'not authorised', value: undefined },
    { status: 403, body: '"origin refused"', type: ForbiddenError, message: 'origin refused', value: undefined },
    { status: 500, body: 'worker crashed', type: TransportError, message: 'unexpected answer HTTP 500: worker crashed', value: undefined },
    { status: 204, body: '', type: TransportError, message: 'unexpected answer HTTP 204', value: undefined },
    { status: 200, body: '{"truncated":', type: TransportError, message: 'the answer is not JSON: {"truncated":', value: undefined },
  ])('HTTP $status $body rejects with $type.name', async ({ status, body, type, message, value }) => {
    answer(status, body);
    const error: unknown = await invoke('foo' as never).catch((e: unknown) => e);

    expect(error).toBeInstanceOf(type);
    expect(error).toBeInstanceOf(BridgeError);
    expect(error).toMatchObject({ name: type.name, message, status });
    if (type === CommandError) expect((error as CommandError).value).toEqual(value);
  });

  it('rejects with a TransportError of status 0 when the back end cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const error: unknown = await invoke('foo' as never).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransportError);
    expect(error).toMatchObject({ status: 0, message: expect.stringContaining('Failed to fetch') });
  });
});

describe('emit', () => {
  it('posts the event, payload and target to /emit', async () => {
    const fetch = answer(204, '');
    await emit('board-changed', { id: 3 }, 'viewer');
    await emit('ping');

    expect(fetch.mock.calls.map(([url, init]) => [url, init?.method, init?.body])).toEqual([
      ['/emit', 'POST', '{"event":"board-changed","payload":{"id":3},"target":"viewer"}'],
      ['/emit', 'POST', '{"event":"ping"}'],
    ]);
  });

  it.each([
    { status: 401, type: UnauthorizedError },
    { status: 403, type: ForbiddenError },
    { status: 404, type: TransportError },
    { status: 500, type: TransportError },
  ])('HTTP $status rejects with $type.name', async ({ status, type }) => {
    answer(status, '""');
    await expect(emit('ping')).rejects.toBeInstanceOf(type);
  });
});

describe('a cancelled call', () => {
  it('rejects with the signal\'s reason, sends the signal to fetch and leaves the connection up', async () => {
    const { connectionState, resetConnectionForTests } = await import('./connection');
    resetConnectionForTests();
    const controller = new AbortController();
    const fetch = vi.fn(async (_url: string, init?: RequestInit) => new Promise<Response>((_ok, fail) => {
      init?.signal?.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError')));
    }));
    vi.stubGlobal('fetch', fetch);
    const call = invoke('get_system_info', undefined, { signal: controller.signal });
    controller.abort(new Error('a newer key'));
    await expect(call).rejects.toThrow('a newer key');
    expect(fetch.mock.calls[0]![1]!.signal).toBe(controller.signal);
    expect(connectionState()).not.toBe('lost');
  });

  it('does not read an answer that came after the cancel', async () => {
    const controller = new AbortController();
    const text = vi.fn(async () => '{"ok":true}');
    vi.stubGlobal('fetch', vi.fn(async () => { controller.abort(new Error('replaced')); return { status: 200, text } as unknown as Response; }));
    await expect(invoke('get_system_info', undefined, { signal: controller.signal })).rejects.toThrow('replaced');
    expect(text).not.toHaveBeenCalled();
  });
});
