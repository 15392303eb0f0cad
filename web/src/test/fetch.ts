import { vi } from 'vitest';

/** Replaces fetch with one that answers every request with `status` and `body`. */
export function answer(status: number, body: string) {
  const fetch = vi.fn(
    async (_url: string, _init?: RequestInit) =>
      new Response(status === 204 ? null : body, { status }),
  );
  vi.stubGlobal('fetch', fetch);
  return fetch;
}
