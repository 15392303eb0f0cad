export {
  BridgeError,
  CommandError,
  CommandNotFoundError,
  ForbiddenError,
  TransportError,
  UnauthorizedError,
} from './errors';
export { invoke } from './invoke';
export { emit, listen } from './events';
export type { Event, EventHandler, UnlistenFn } from './events';
export { convertFileSrc } from './assets';
export { windowLabel } from './window';
export { isSystemInfo } from './types';
export type { SystemInfo } from './types';
