// Binds the data layer's native services to the platform bridge.
import * as dialog from '../platform/dialog';
import * as fs from '../platform/fs';
import * as opener from '../platform/opener';
import * as path from '../platform/path';
import { getCurrentWindow } from '../platform/window';
import type { Native } from './native';

export function platformNative(): Native {
  return {
    appDataDir: path.appDataDir,
    appLogDir: path.appLogDir,
    fs: {
      exists: fs.exists,
      mkdir: fs.mkdir,
      rename: fs.rename,
      renameMany: fs.renameMany,
      remove: fs.remove,
      copyFile: fs.copyFile,
      readDir: fs.readDir,
      writeTextFile: fs.writeTextFile,
    },
    pickFolder: async (title) => {
      const chosen = await dialog.open({ directory: true, multiple: false, ...(title ? { title } : {}) });
      return typeof chosen === 'string' ? chosen : null;
    },
    pickFiles: async (filter) => {
      const chosen = await dialog.open({ multiple: true, filters: [filter] });
      return Array.isArray(chosen) ? chosen : null;
    },
    openPath: opener.openPath,
    openUrl: opener.openUrl,
    revealItemInDir: opener.revealItemInDir,
    setZoom: (factor) => getCurrentWindow().setZoom(factor),
    minimize: () => getCurrentWindow().minimize(),
    toggleMaximize: () => getCurrentWindow().toggleMaximize(),
    close: () => getCurrentWindow().close(),
  };
}
