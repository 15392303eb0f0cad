// Every failure of the bridge is a BridgeError, so callers can tell "the back end
// said no" apart from bugs in their own code with a single instanceof.
// Names are spelled out because minified builds rename classes.
export class BridgeError extends Error {
  /** HTTP status of the answer; 0 when no answer arrived at all. */
  readonly status: number;

  constructor(message: string, status: number, options?: ErrorOptions) {
    super(message, options);
    this.name = 'BridgeError';
    this.status = status;
  }
}

/** The back end has no command of that name (HTTP 404). */
export class CommandNotFoundError extends BridgeError {
  readonly command: string;

  constructor(command: string, message: string) {
    super(message, 404);
    this.name = 'CommandNotFoundError';
    this.command = command;
  }
}

/** The command ran and failed; `value` is what it failed with (HTTP 422). */
export class CommandError extends BridgeError {
  readonly command: string;
  readonly value: unknown;

  constructor(command: string, value: unknown) {
    super(describe(value), 422);
    this.name = 'CommandError';
    this.command = command;
    this.value = value;
  }
}

/** The session token or cookie was missing or wrong (HTTP 401). */
export class UnauthorizedError extends BridgeError {
  constructor(message: string) {
    super(message, 401);
    this.name = 'UnauthorizedError';
  }
}

/** The request was authenticated but refused, e.g. a foreign origin (HTTP 403). */
export class ForbiddenError extends BridgeError {
  constructor(message: string) {
    super(message, 403);
    this.name = 'ForbiddenError';
  }
}

/** A plug-in operation (file system, dialog, opener, ...) failed or was refused. */
export class PluginError extends BridgeError {
  readonly operation: string;

  constructor(operation: string, message: string, status: number) {
    super(message, status);
    this.name = 'PluginError';
    this.operation = operation;
  }
}

/** No usable answer: network failure, unexpected status, or a garbled body. */
export class TransportError extends BridgeError {
  constructor(message: string, status: number, options?: ErrorOptions) {
    super(message, status, options);
    this.name = 'TransportError';
  }
}

export function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) return text;
  } catch {
    // cyclic or otherwise unserialisable: fall through
  }
  return String(value);
}
