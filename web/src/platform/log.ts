import { pluginCall } from './plugin';

// Lines for the application log, written by the back end under the target
// "webview". A line that cannot be sent is not worth failing the caller for.

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

async function write(level: LogLevel, message: string): Promise<void> {
  try {
    await pluginCall<null>('log/write', { level, message });
  } catch {
    // the back end is gone or refused: the console still has the line
  }
}

export const trace = (message: string): Promise<void> => write('trace', message);
export const debug = (message: string): Promise<void> => write('debug', message);
export const info = (message: string): Promise<void> => write('info', message);
export const warn = (message: string): Promise<void> => write('warn', message);
export const error = (message: string): Promise<void> => write('error', message);
