import type { CommandArgs, CommandName } from './commands.generated';
import { failure, post, success } from './http';

/**
 * Runs a back-end command. Resolves with its result; rejects with a BridgeError
 * subclass (see errors.ts) that says why not. Only the names and argument
 * keys of the generated command table type-check.
 */
export async function invoke<T, N extends CommandName = CommandName>(command: N, args?: CommandArgs<N>, options?: { signal?: AbortSignal }): Promise<T> {
  const signal = options?.signal;
  const response = await post('/ipc/' + command, args ?? {}, signal);
  if (response.status !== 200) throw await failure(response, command);
  // A newer request replaced this one: its answer is neither read nor parsed.
  if (signal?.aborted) throw signal.reason;
  return (await success(response)) as T;
}
