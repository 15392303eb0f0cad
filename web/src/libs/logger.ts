// The one logger of the interface. Debug lines are dropped; info and above go
// to the console and, once a sink is attached, to the back end's log file.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';
export type LogSink = (level: Exclude<LogLevel, 'debug'>, text: string) => Promise<void> | void;

const RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const THRESHOLD = RANK.info;

let sink: LogSink | null = null;
let queued: Array<[Exclude<LogLevel, 'debug'>, string]> = [];

/** Text form of one value for the log file. */
export function formatLogValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.message}\n${value.stack ?? ''}`;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // cyclic: fall through to the plain form
  }
  return String(value);
}

function forward(level: Exclude<LogLevel, 'debug'>, text: string): void {
  if (!sink) {
    queued.push([level, text]);
    return;
  }
  try {
    void Promise.resolve(sink(level, text)).catch(() => undefined);
  } catch {
    // forwarding never fails a caller
  }
}

/** Attaches the log file; lines logged before are sent now, in order. */
export function setLogSink(next: LogSink | null): void {
  sink = next;
  if (!next) return;
  const pending = queued;
  queued = [];
  for (const [level, text] of pending) forward(level, text);
}

function write(level: LogLevel, values: unknown[]): void {
  if (RANK[level] < THRESHOLD) return;
  try {
    if (level === 'info') console.log(...values);
    else if (level === 'warn') console.warn(...values);
    else if (level === 'error') console.error(...values);
    forward(level as Exclude<LogLevel, 'debug'>, values.map(formatLogValue).join(' '));
  } catch {
    // the logger never throws
  }
}

export const logger = {
  debug: (...values: unknown[]) => write('debug', values),
  info: (...values: unknown[]) => write('info', values),
  warn: (...values: unknown[]) => write('warn', values),
  error: (...values: unknown[]) => write('error', values),
};
