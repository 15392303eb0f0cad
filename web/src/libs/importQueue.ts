// The browser extension's import queue, read and cleared through the
// interface's own origin (main window only).
import { pluginCall } from '../platform/plugin';

export function fetchPendingImports(workspaceId: string): Promise<{ items?: unknown }> {
  return pluginCall<{ items?: unknown }>('intake/pending_imports', { workspaceId });
}

export async function clearPendingImports(ids: string[], paths: string[]): Promise<void> {
  await pluginCall('intake/clear_pending_imports', { ids, paths });
}
