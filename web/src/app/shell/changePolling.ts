// Watches the workspace's folders and offers a resync when files change on
// disk. One poll at a time; none while a resync runs or shortly after the
// app's own writes.
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { toast } from '../../ui/toast';
import { confirmResync, runReconcile } from '../../screens/roots/reconcile';

export const POLL_INTERVAL_MS = 2000;
export const SUPPRESS_MS = 3000;
export const CHANGE_TOAST_ID = 'fs-change-notification';

interface FsChanges { hasChanges?: boolean; fullScanNeeded?: boolean; events?: unknown[] }

export interface PollerDeps {
  roots: string[];
  userId: string;
  workspaceId: string;
  workspaceRoot: string;
  now?: () => number;
  drain?: (() => Promise<number>) | null;
  pipelineActive?: () => boolean;
  importSuppressed?: () => boolean;
}

export class ChangePoller {
  private polling = false;
  private resyncing = false;
  private suppressUntil = 0;
  private readonly now: () => number;

  constructor(private readonly deps: PollerDeps) {
    this.now = deps.now ?? Date.now;
  }

  async start(): Promise<void> {
    await Promise.all(this.deps.roots.map((path) =>
      invokeLogged('watch_dir', { path }).catch((error: unknown) => logger.error('FAILED TO START FILE WATCHER', error))));
  }

  async stop(): Promise<void> {
    await Promise.all(this.deps.roots.map((path) => invokeLogged('stop_watching', { path }).catch(() => undefined)));
  }

  private async changesOf(path: string): Promise<FsChanges | null> {
    try {
      return await invokeLogged<FsChanges | null>('check_fs_changes', { path });
    } catch {
      return null;
    }
  }

  /** One poll; true when it raised the change toast. */
  async poll(): Promise<boolean> {
    if (this.polling || this.resyncing || this.now() < this.suppressUntil || this.deps.importSuppressed?.()) return false;
    this.polling = true;
    try {
      let imported = 0;
      if (this.deps.drain && !this.deps.pipelineActive?.()) {
        try {
          imported = await this.deps.drain();
        } catch (error) {
          logger.error('[IMPORT] Failed to process import queue:', error);
        }
      }
      const results = await Promise.all(this.deps.roots.map((r) => this.changesOf(r)));
      if (imported > 0) {
        const events = results.reduce((n, r) => n + (Array.isArray(r?.events) ? r.events.length : 0), 0);
        logger.info(`[IMPORT] Drained event queue after import (had ${events} events), suppressing for 3s`);
        this.suppressUntil = this.now() + SUPPRESS_MS;
        return false;
      }
      if (!results.some((r) => r?.hasChanges)) return false;
      logger.info('[FS][POLL] Changes detected, showing resync toast');
      toast.action('File changes detected', 'Resync', () => void this.askAndResync(), CHANGE_TOAST_ID);
      return true;
    } finally {
      this.polling = false;
    }
  }

  async askAndResync(): Promise<void> {
    if (!(await confirmResync())) return;
    await this.resync();
  }

  async resync(): Promise<void> {
    if (this.resyncing) return;
    this.resyncing = true;
    logger.info('[FS][POLL] Resync started — running reconcile');
    await Promise.all(this.deps.roots.map((path) => invokeLogged('pause_watching', { path }).catch(() => undefined)));
    try {
      await runReconcile(this.deps.userId, this.deps.workspaceId, this.deps.workspaceRoot);
      logger.info('[FS][POLL] Resync completed');
    } catch (error) {
      logger.error('[FS][POLL] Resync failed:', error);
    } finally {
      await Promise.all(this.deps.roots.map((path) => invokeLogged('resume_watching', { path }).catch(() => undefined)));
      this.suppressUntil = this.now() + SUPPRESS_MS;
      this.resyncing = false;
    }
  }
}
