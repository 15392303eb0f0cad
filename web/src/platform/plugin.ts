import { PluginError, TransportError } from './errors';
import { failure, post, success } from './http';

// Plug-in operations are routes of their own (POST /plugin/<plugin>/<op>),
// apart from the commands: the back end checks each one against the calling
// window's grants and the operation's path or URL scope.

function route(operation: string): string {
  return '/plugin/' + operation;
}

async function refused(operation: string, response: Response): Promise<never> {
  if (response.status === 403 || response.status === 422 || response.status === 404) {
    const text = await response.text().catch(() => '');
    let message = text;
    try {
      const value = JSON.parse(text) as unknown;
      message = typeof value === 'string' ? value : text;
    } catch {
      // plain text: keep it
    }
    throw new PluginError(operation, message || `${operation} failed`, response.status);
  }
  throw await failure(response);
}

/** Runs `operation` ("fs/read_text_file", ...) and resolves with its JSON answer. */
export async function pluginCall<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await post(route(operation), args);
  if (response.status !== 200) return refused(operation, response);
  return (await success(response)) as T;
}

/** Like pluginCall, for operations that answer raw bytes. */
export async function pluginBytes(operation: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const response = await post(route(operation), args);
  if (response.status !== 200) return refused(operation, response);
  try {
    return new Uint8Array(await response.arrayBuffer());
  } catch (cause) {
    throw new TransportError(`reading the answer of ${operation} failed`, response.status, { cause });
  }
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}
