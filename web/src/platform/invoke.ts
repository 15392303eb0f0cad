import { failure, post, success } from './http';

/**
 * Runs a back-end command. Resolves with its result; rejects with a BridgeError
 * subclass (see errors.ts) that says why not.
 */
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const response = await post('/ipc/' + command, args ?? {});
  if (response.status !== 200) throw await failure(response, command);
  return (await success(response)) as T;
}
