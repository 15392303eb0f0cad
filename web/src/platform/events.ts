import { TransportError } from './errors';
import { failure, post } from './http';
import { windowLabel, windowToken } from './window';

export interface Event<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

interface Subscription {
  handler: EventHandler<unknown>;
}

// One stream per window, however many listeners: browsers cap connections per
// origin, and the back end keeps one queue per stream.
let source: EventSource | null = null;
const subscriptions = new Map<string, Set<Subscription>>();
const dispatchers = new Map<string, (message: MessageEvent<string>) => void>();

function dispatcher(name: string): (message: MessageEvent<string>) => void {
  return (message) => {
    let payload: unknown;
    try {
      payload = message.data === '' ? null : (JSON.parse(message.data) as unknown);
    } catch {
      console.error(`lumora: event "${name}" carried data that is not JSON`, message.data);
      return;
    }
    // Copy: a handler may unlisten (itself or others) while we iterate.
    for (const subscription of [...(subscriptions.get(name) ?? [])]) {
      try {
        subscription.handler({ event: name, payload });
      } catch (error) {
        // One broken handler must not starve the others.
        console.error(`lumora: a handler of event "${name}" threw`, error);
      }
    }
  };
}

function attach(es: EventSource, name: string): void {
  let fn = dispatchers.get(name);
  if (!fn) {
    fn = dispatcher(name);
    dispatchers.set(name, fn);
  }
  es.addEventListener(name, fn as EventListener);
}

function openSource(): EventSource {
  // A stream the browser gave up on (it refused us, or answered with something
  // that is not an event stream) is never retried by EventSource; start afresh.
  if (source && source.readyState !== EventSource.CLOSED) return source;
  source?.close();
  const token = windowToken();
  const es = new EventSource(
    '/events?label=' + encodeURIComponent(windowLabel()) + (token ? '&windowToken=' + encodeURIComponent(token) : ''),
  );
  for (const name of subscriptions.keys()) attach(es, name);
  source = es;
  return es;
}

function whenOpen(es: EventSource): Promise<void> {
  if (es.readyState === EventSource.OPEN) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const done = (): void => {
      es.removeEventListener('open', onOpen);
      es.removeEventListener('error', onError);
    };
    const onOpen = (): void => {
      done();
      resolve();
    };
    const onError = (): void => {
      // While CONNECTING the browser retries by itself; only CLOSED is final.
      if (es.readyState !== EventSource.CLOSED) return;
      done();
      reject(new TransportError('the event stream was refused by the back end', 0));
    };
    es.addEventListener('open', onOpen);
    es.addEventListener('error', onError);
  });
}

function unsubscribe(name: string, subscription: Subscription): void {
  const set = subscriptions.get(name);
  if (!set || !set.delete(subscription)) return;
  if (set.size === 0) {
    subscriptions.delete(name);
    const fn = dispatchers.get(name);
    dispatchers.delete(name);
    if (fn) source?.removeEventListener(name, fn as EventListener);
  }
  if (subscriptions.size === 0 && source) {
    source.close();
    source = null;
  }
}

/**
 * Calls `handler` for every `event` the back end sends to this window. Resolves
 * once the stream is live, so nothing emitted after that is missed; the
 * function it resolves with stops the handler (calling it twice is harmless).
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const subscription: Subscription = { handler: handler as EventHandler<unknown> };
  const es = openSource();
  let set = subscriptions.get(event);
  if (!set) {
    set = new Set();
    subscriptions.set(event, set);
    attach(es, event);
  }
  set.add(subscription);
  const unlisten = (): void => unsubscribe(event, subscription);
  try {
    await whenOpen(es);
  } catch (error) {
    unlisten();
    throw error;
  }
  return unlisten;
}

/** Sends an event through the back end: to window `target`, or to every window when omitted. */
export async function emit(event: string, payload?: unknown, target?: string): Promise<void> {
  const response = await post('/emit', { event, payload, target });
  if (!response.ok) throw await failure(response);
}
