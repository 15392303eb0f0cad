import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../test/fakeEventSource';
import type * as Platform from '.';

let listen: typeof Platform.listen;
let TransportError: typeof Platform.TransportError;

// The stream is module state; give every test its own copy of the module.
beforeEach(async () => {
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.resetModules();
  ({ listen, TransportError } = await import('.'));
});

function only(): FakeEventSource {
  expect(FakeEventSource.instances).toHaveLength(1);
  return FakeEventSource.instances[0]!;
}

/** listen() resolves once the stream is open, so open it for the caller. */
async function listenOpen<T>(event: string, handler: (e: Platform.Event<T>) => void) {
  const pending = listen(event, handler);
  const es = FakeEventSource.instances.at(-1)!;
  if (es.readyState === FakeEventSource.CONNECTING) es.open();
  return pending;
}

describe('listen', () => {
  it("opens one stream for the window's label and shares it", async () => {
    window.history.replaceState(null, '', '/?label=board%20%231');
    await listenOpen('a', () => {});
    await listenOpen('b', () => {});
    expect(only().url).toBe('/events?label=board%20%231');
  });

  it("proves a desktop window's label with its token", async () => {
    window.history.replaceState(null, '', '/?label=viewer-2&windowToken=t%2B1');
    await listenOpen('a', () => {});
    expect(only().url).toBe('/events?label=viewer-2&windowToken=t%2B1');
  });

  it('delivers parsed payloads to the handlers of that event only', async () => {
    const a1 = vi.fn();
    const a2 = vi.fn();
    const b = vi.fn();
    await listenOpen('a', a1);
    await listenOpen('a', a2);
    await listenOpen('b', b);

    only().send('a', '{"n":1}');

    expect(a1).toHaveBeenCalledExactlyOnceWith({ event: 'a', payload: { n: 1 } });
    expect(a2).toHaveBeenCalledExactlyOnceWith({ event: 'a', payload: { n: 1 } });
    expect(b).not.toHaveBeenCalled();
  });

  it('keeps delivering to other handlers when one throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listenOpen('a', () => {
      throw new Error('broken handler');
    });
    await listenOpen('a', after);

    only().send('a', '2');

    expect(after).toHaveBeenCalledWith({ event: 'a', payload: 2 });
    expect(console.error).toHaveBeenCalled();
  });

  it('stops a handler on unlisten and closes the stream after the last one', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listenOpen('a', a);
    const stopB = await listenOpen('b', b);
    const es = only();

    stopA();
    stopA(); // twice is harmless and must not drop b
    es.send('a', '1');
    es.send('b', '1');
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledOnce();
    expect(es.readyState).toBe(FakeEventSource.OPEN);

    stopB();
    expect(es.readyState).toBe(FakeEventSource.CLOSED);

    // A later listener gets a fresh stream.
    const c = vi.fn();
    await listenOpen('c', c);
    expect(FakeEventSource.instances).toHaveLength(2);
    FakeEventSource.instances[1]!.send('c', '"x"');
    expect(c).toHaveBeenCalledWith({ event: 'c', payload: 'x' });
  });

  it('rejects when the back end refuses the stream, and leaves nothing behind', async () => {
    const handler = vi.fn();
    const pending = listen('a', handler);
    const es = only();
    es.refuse();

    await expect(pending).rejects.toBeInstanceOf(TransportError);
    expect(es.readyState).toBe(FakeEventSource.CLOSED);

    // The next listener must not reuse the dead stream.
    await listenOpen('a', handler);
    expect(FakeEventSource.instances).toHaveLength(2);
    FakeEventSource.instances[1]!.send('a', '1');
    expect(handler).toHaveBeenCalledOnce();
  });

  it('waits through a reconnect instead of failing', async () => {
    const pending = listen('a', () => {});
    const es = only();
    es.dispatchEvent(new Event('error')); // still CONNECTING: the browser retries
    es.open();
    await expect(pending).resolves.toBeTypeOf('function');
  });

  it('skips an event whose data is not JSON', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const handler = vi.fn();
    await listenOpen('a', handler);
    only().send('a', '{oops');
    only().send('a', '3');
    expect(handler.mock.calls).toEqual([[{ event: 'a', payload: 3 }]]);
  });
});
