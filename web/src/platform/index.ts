export {
  BridgeError,
  CommandError,
  CommandNotFoundError,
  ForbiddenError,
  PluginError,
  TransportError,
  UnauthorizedError,
} from './errors';
export { invoke } from './invoke';
export { emit, listen } from './events';
export type { Event, EventHandler, UnlistenFn } from './events';
export { convertFileSrc } from './assets';
export {
  AppWindow,
  createWebviewWindow,
  getAllWindows,
  getCurrentWindow,
  getWindowByLabel,
  viewerLabel,
  windowLabel,
} from './window';
export type { WebviewWindowOptions, WindowState } from './window';
export { isSystemInfo } from './types';
export type { SystemInfo } from './types';
export * as fs from './fs';
export * as dialog from './dialog';
export * as opener from './opener';
export * as path from './path';
export * as process from './process';
export * as app from './app';
export * as log from './log';
export * as os from './os';
export * as globalShortcut from './globalShortcut';
