// The main window's background backup work while a workspace is open: a
// presence heartbeat other devices read, and snapshots after enough writes or
// enough time. Failures are logged and shown only by the backup chip.
import { useEffect, useState } from 'react';
import { invokeLogged } from '../../../libs/db/client';
import { onEntityWrite } from '../../../libs/db/invalidate';
import { queryClient } from '../../../libs/db/queryKeys';
import { logger } from '../../../libs/logger';
import { native } from '../../../libs/native';
import { backupActivityStore } from '../../../stores/backupActivityStore';
import { dataRootOf, workspaceStore } from '../../../stores/workspaceStore';
import { readAppVersion } from '../../../screens/recovery/recoveryFlows';
import { errorText } from '../../../screens/roots/rootOps';
import { HEARTBEAT_INTERVAL_MS, SNAPSHOT_AGE_THRESHOLD_MS, SNAPSHOT_CHECK_INTERVAL_MS, SNAPSHOT_WRITE_THRESHOLD } from './backupStatus';

export interface BackupEnv { appDataDir: string; appVersion: string }

/** The application-data folder and the running version. */
export async function readBackupEnv(): Promise<BackupEnv> {
  const [appDataDir, appVersion] = await Promise.all([native().appDataDir(), readAppVersion()]);
  return { appDataDir, appVersion };
}

/** The same, once both are known. */
export function useBackupEnv(): BackupEnv | null {
  const [env, setEnv] = useState<BackupEnv | null>(null);
  useEffect(() => {
    let live = true;
    readBackupEnv().then((next) => {
      if (live && next.appDataDir && next.appVersion) setEnv(next);
    }, (error: unknown) => logger.warn('[BACKUP] could not read the app folder or version:', error));
    return () => { live = false; };
  }, []);
  return env;
}

const pipelineActive = () => workspaceStore.getState().pipelineActive;

/** Beats now, every 20 s and when the page shows again; skipped while hidden or indexing. */
export function startHeartbeat(workspaceRoot: string, appVersion: string): () => void {
  const beat = () => {
    if (document.visibilityState === 'hidden' || pipelineActive()) return;
    invokeLogged('backup_write_heartbeat', { workspaceRoot, appVersion })
      .catch((error: unknown) => logger.warn('[HEARTBEAT] write failed:', error));
  };
  beat();
  const timer = setInterval(beat, HEARTBEAT_INTERVAL_MS);
  const onVisible = () => { if (document.visibilityState === 'visible') beat(); };
  document.addEventListener('visibilitychange', onVisible);
  return () => {
    clearInterval(timer);
    document.removeEventListener('visibilitychange', onVisible);
  };
}

export interface SnapshotScheduler {
  /** One successful write: counts it and checks at once. */
  noteWrite: () => void;
  check: () => Promise<void>;
  stop: () => void;
}

/** Snapshot rules for one opened workspace; checks every 60 s until stopped. */
export function startSnapshotScheduler(o: { workspaceRoot: string; appDataDir: string; appVersion: string }): SnapshotScheduler {
  let writes = 0;
  let lastSnapshotAt = 0;
  let inFlight = false;
  let stopped = false;
  const activity = () => backupActivityStore.getState();

  const check = async () => {
    if (stopped || inFlight) return;
    if (lastSnapshotAt > 0 && writes === 0) return;
    // Before the first snapshot of this open the time since the last one counts as unlimited.
    const since = lastSnapshotAt === 0 ? Infinity : Date.now() - lastSnapshotAt;
    if (writes < SNAPSHOT_WRITE_THRESHOLD && since < SNAPSHOT_AGE_THRESHOLD_MS) return;
    if (pipelineActive()) return;
    inFlight = true;
    const startedAt = Date.now();
    const counted = writes;
    activity().setInFlightSnapshot({ startedAt });
    try {
      const r = await invokeLogged<{ byteSize?: number; durationMs?: number } | null>('backup_snapshot_workspace', {
        workspaceRoot: o.workspaceRoot, appDataDir: o.appDataDir, appVersion: o.appVersion,
      });
      logger.info(`[BACKUP] snapshot ok (${r?.byteSize ?? 0} bytes, ${r?.durationMs ?? 0}ms, ${counted} writes since last)`);
      lastSnapshotAt = Date.now();
      // Writes made while the snapshot ran may not be in it: they count towards the next one.
      writes = Math.max(0, writes - counted);
      activity().setLastAttempt({ at: Date.now(), outcome: 'success' });
      invokeLogged('backup_snapshot_profile', { appDataDir: o.appDataDir, appVersion: o.appVersion })
        .catch((error: unknown) => logger.warn('[BACKUP] profile snapshot failed:', error));
      invokeLogged('backup_enforce_retention', { workspaceRoot: o.workspaceRoot })
        .catch((error: unknown) => logger.warn('[BACKUP] retention sweep failed:', error));
    } catch (error) {
      logger.warn('[BACKUP] workspace snapshot failed:', error);
      activity().setLastAttempt({ at: Date.now(), outcome: 'failure', error: errorText(error) });
    } finally {
      inFlight = false;
      activity().setInFlightSnapshot(null);
    }
  };

  const timer = setInterval(() => void check(), SNAPSHOT_CHECK_INTERVAL_MS);
  return {
    noteWrite: () => {
      writes += 1;
      void check();
    },
    check,
    stop: () => {
      stopped = true;
      clearInterval(timer);
    },
  };
}

function useOpenTarget() {
  const workspace = workspaceStore((s) => s.workspace);
  return workspace ? { id: workspace.id, root: dataRootOf(workspace) } : null;
}

export function usePresenceHeartbeat(): void {
  const target = useOpenTarget();
  const env = useBackupEnv();
  const root = target?.root;
  const version = env?.appVersion;
  useEffect(() => (root && version ? startHeartbeat(root, version) : undefined), [root, version]);
}

/** Counts successful writes: cache mutations outside the backups' own keys, and entity writes. */
function countWrites(onWrite: () => void): () => void {
  const unsubscribeMutations = queryClient.getMutationCache().subscribe((event) => {
    if (event.type !== 'updated' || event.action.type !== 'success') return;
    const key = event.mutation.options.mutationKey;
    if (key && typeof key[0] === 'string' && key[0].startsWith('backups')) return;
    onWrite();
  });
  const unsubscribeWrites = onEntityWrite(onWrite);
  return () => {
    unsubscribeMutations();
    unsubscribeWrites();
  };
}

export function usePeriodicSnapshot(): void {
  const target = useOpenTarget();
  const env = useBackupEnv();
  const id = target?.id;
  const root = target?.root;
  const appDataDir = env?.appDataDir;
  const appVersion = env?.appVersion;
  useEffect(() => {
    if (!id || !root || !appDataDir || !appVersion) return undefined;
    const scheduler = startSnapshotScheduler({ workspaceRoot: root, appDataDir, appVersion });
    const stopCounting = countWrites(scheduler.noteWrite);
    return () => {
      stopCounting();
      scheduler.stop();
    };
  }, [id, root, appDataDir, appVersion]);
}
