import {
  BridgeError,
  CommandError,
  CommandNotFoundError,
  ForbiddenError,
  TransportError,
  UnauthorizedError,
  describe,
} from './errors';
import { connectionState, reportConnectionLost } from './connection';
import { windowLabel, windowToken } from './windowIdentity';

function headers(): Record<string, string> {
  const out: Record<string, string> = { 'Content-Type': 'application/json', 'X-Lumora-Window': windowLabel() };
  const token = windowToken();
  if (token) out['X-Lumora-Window-Token'] = token;
  return out;
}

// Bodies are JSON by contract, but a proxy or a crashing server may send plain
// text; keep that text rather than hiding it behind a parse error.
function decode(text: string): unknown {
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

async function readText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch (cause) {
    throw new TransportError(`reading the answer failed (HTTP ${response.status})`, response.status, {
      cause,
    });
  }
}

/** `signal` cancels the call; a cancelled call rejects with the signal's reason and leaves the connection alone. */
export async function post(path: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  let json: string;
  try {
    json = JSON.stringify(body);
  } catch (cause) {
    throw new TransportError(`arguments cannot be sent as JSON: ${describe(cause)}`, 0, { cause });
  }
  // While the back end is gone only the connection's own probe goes out.
  if (connectionState() === 'lost') throw new TransportError('the back end cannot be reached: lumora has stopped', 0);
  let response: Response;
  try {
    const init: RequestInit = { method: 'POST', headers: headers(), body: json, credentials: 'same-origin' };
    if (signal) init.signal = signal;
    response = await fetch(path, init);
  } catch (cause) {
    if (signal?.aborted) throw signal.reason;
    reportConnectionLost();
    throw new TransportError(`the back end cannot be reached: ${describe(cause)}`, 0, { cause });
  }
  // The token is checked before any command runs: a 401 is a restarted back end.
  if (response.status === 401) reportConnectionLost();
  return response;
}

/** Turns a non-2xx answer into the matching BridgeError. `command` is set for /ipc calls. */
export async function failure(response: Response, command?: string): Promise<BridgeError> {
  const value = decode(await readText(response));
  const text = value === undefined ? '' : describe(value);
  switch (response.status) {
    case 404:
      if (command !== undefined) {
        return new CommandNotFoundError(command, text || `Command ${command} not found`);
      }
      break;
    case 422:
      if (command !== undefined) return new CommandError(command, value);
      break;
    case 401:
      return new UnauthorizedError(text || 'not authorised');
    case 403:
      return new ForbiddenError(text || 'forbidden');
  }
  const detail = text ? `: ${text}` : '';
  return new TransportError(`unexpected answer HTTP ${response.status}${detail}`, response.status);
}

export async function success(response: Response): Promise<unknown> {
  const text = await readText(response);
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch (cause) {
    throw new TransportError(`the answer is not JSON: ${text.slice(0, 200)}`, response.status, {
      cause,
    });
  }
}
