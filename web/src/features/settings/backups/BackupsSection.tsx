/** "Backups & recovery", at the top of the diagnostics section. */
import { useCallback, useEffect, useState } from 'react';
import { selectCurrentWorkspace } from '../../../screens/workspace/openWorkspace';
import { invokeLogged } from '../../../libs/db/client';
import { logger } from '../../../libs/logger';
import type { Workspace } from '../../../libs/schema';
import * as dialog from '../../../platform/dialog';
import { errorText } from '../../../screens/roots/rootOps';
import { INTEGRITY_SAFE_BODY, repairWorkspaceFromBackup, showIntegrityToast } from '../../../screens/recovery/integrityToast';
import { type BackupEntry, recoverWorkspaceFromJson, restoreOrReopen } from '../../../screens/recovery/recoveryFlows';
import { RestorePicker } from '../../../screens/recovery/RestorePicker';
import { type BackupJob, backupActivityStore } from '../../../stores/backupActivityStore';
import { overlayStack } from '../../../stores/overlayStack';
import { dataRootOf, workspaceStore } from '../../../stores/workspaceStore';
import { FButton } from '../../../ui/controls';
import { SettingsRow, SettingsSection } from '../../../ui/Settings';
import { toast } from '../../../ui/toast';
import {
  backupChip, cloudProviderOf, concurrentHosts, count, type DeviceHeartbeat, elapsedLabel, exportFileName, latestBackupText, megabytes,
} from './backupStatus';
import { readBackupEnv } from './backupTimers';
import './backups.css';

const asList = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Ticks every `ms` so relative times stay current. */
function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

/** The workspace's snapshots and the other devices using it; each failure reads as none. */
function useBackupLists(workspace: Workspace | undefined) {
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [devices, setDevices] = useState<DeviceHeartbeat[]>([]);
  const root = workspace ? dataRootOf(workspace) : null;
  const lastAttempt = backupActivityStore((s) => s.lastAttempt);
  const reload = useCallback(async () => {
    if (!root) {
      setBackups([]);
      setDevices([]);
      return;
    }
    const [list, others] = await Promise.all([
      invokeLogged('backup_list_workspace_backups', { workspaceRoot: root }).catch(() => []),
      invokeLogged('backup_concurrent_devices', { workspaceRoot: root }).catch(() => []),
    ]);
    setBackups(asList<BackupEntry>(list));
    setDevices(asList<DeviceHeartbeat>(others));
  }, [root]);
  // A background snapshot's outcome may bring a new backup.
  useEffect(() => { void reload(); }, [reload, lastAttempt]);
  return { backups, devices, reload };
}

const ACTIONS: Array<{ job: BackupJob; label: string; running: string }> = [
  { job: 'snapshot', label: 'Back up now', running: 'Backing up...' },
  { job: 'restore', label: 'Restore from backup...', running: 'Restoring...' },
  { job: 'verify', label: 'Verify integrity', running: 'Verifying...' },
  { job: 'export', label: 'Export as JSON...', running: 'Exporting...' },
  { job: 'import', label: 'Import from JSON...', running: 'Importing...' },
];

async function snapshotNow(workspace: Workspace, reload: () => Promise<void>): Promise<void> {
  const activity = backupActivityStore.getState();
  activity.setInFlightSnapshot({ startedAt: Date.now() });
  try {
    const env = await readBackupEnv();
    const workspaceRoot = dataRootOf(workspace);
    const run = invokeLogged<{ byteSize?: number; durationMs?: number } | null>('backup_snapshot_workspace', {
      workspaceRoot, appDataDir: env.appDataDir, appVersion: env.appVersion,
    });
    toast.promise(run, {
      loading: 'Backing up workspace...',
      success: (r) => `Backed up ${megabytes(r?.byteSize ?? 0)} MB in ${count(r?.durationMs ?? 0)}ms`,
      error: (e) => `Backup failed: ${errorText(e)}`,
    });
    await run;
    activity.setLastAttempt({ at: Date.now(), outcome: 'success' });
    await invokeLogged('backup_enforce_retention', { workspaceRoot }).catch(() => undefined);
  } catch (error) {
    logger.error('[Backups] snapshot failed:', error);
    activity.setLastAttempt({ at: Date.now(), outcome: 'failure', error: errorText(error) });
  } finally {
    activity.setInFlightSnapshot(null);
    await reload();
  }
}

async function restoreFromSection(workspace: Workspace, entry: BackupEntry): Promise<void> {
  const activity = backupActivityStore.getState();
  activity.setBusy('restore');
  overlayStack.getState().dismissAll();
  try {
    await restoreOrReopen(workspace, entry.backupPath, selectCurrentWorkspace, '[Backups] restore failed:', '[Backups]');
  } finally {
    activity.setBusy(null);
  }
}

async function openPicker(workspace: Workspace, backups: BackupEntry[]): Promise<void> {
  let schemaVersion: number;
  try {
    schemaVersion = await invokeLogged<number>('backup_current_schema_version', {});
  } catch (error) {
    toast.error(`Couldn't open restore picker: ${errorText(error)}`);
    return;
  }
  overlayStack.getState().push(
    <RestorePicker backups={backups} schemaVersion={schemaVersion} onRestore={(entry) => void restoreFromSection(workspace, entry)} />,
  );
}

async function verifyNow(workspace: Workspace): Promise<void> {
  try {
    const env = await readBackupEnv();
    const r = await invokeLogged<{ status?: string; reason?: string | null; durationMs?: number } | null>('backup_verify_workspace_if_due', {
      workspaceRoot: dataRootOf(workspace), appDataDir: env.appDataDir, force: true, workspaceId: workspace.id,
    });
    switch (r?.status) {
      case 'ok':
        toast.success(`Database integrity verified (${count(r.durationMs ?? 0)}ms).`);
        break;
      case 'corrupt':
        showIntegrityToast('Database integrity check failed.', INTEGRITY_SAFE_BODY, 'Repair from backup...',
          () => void repairWorkspaceFromBackup(workspace, selectCurrentWorkspace));
        break;
      case 'skipped':
        toast.neutral(r.reason ? `Verification skipped: ${r.reason}.` : 'Verification skipped.');
        break;
      default:
        toast.error(`Could not verify: ${r?.reason || 'unknown error'}`);
    }
  } catch (error) {
    logger.error('[Backups] verify failed:', error);
    toast.error(`Verify failed: ${errorText(error)}`);
  }
}

async function exportNow(workspace: Workspace): Promise<void> {
  let destinationPath: string | null;
  try {
    destinationPath = await dialog.save({
      title: 'Export workspace as NDJSON',
      filters: [{ name: 'lumora export', extensions: ['zip'] }],
      defaultPath: exportFileName(workspace.name, new Date()),
    });
  } catch (error) {
    logger.error('[Backups] save dialog failed:', error);
    return;
  }
  if (!destinationPath) return;
  try {
    const env = await readBackupEnv();
    const run = invokeLogged<{ rowCountTotal?: number; durationMs?: number } | null>('backup_export_workspace_ndjson', {
      workspaceRoot: dataRootOf(workspace), destinationPath, appDataDir: env.appDataDir, appVersion: env.appVersion, workspaceId: workspace.id,
    });
    toast.promise(run, {
      loading: 'Exporting workspace...',
      success: (r) => `Exported ${count(r?.rowCountTotal ?? 0)} rows in ${count(r?.durationMs ?? 0)}ms`,
      error: (e) => `Export failed: ${errorText(e)}`,
    });
    await run;
  } catch (error) {
    logger.error('[Backups] export failed:', error);
  }
}

function SnapshotLabel() {
  const inFlight = backupActivityStore((s) => s.inFlightSnapshot);
  const now = useNow(1000);
  return <>{inFlight ? `Backing up... (started ${elapsedLabel(inFlight.startedAt, now)})` : 'Backing up...'}</>;
}

export function BackupsSection() {
  const workspace = workspaceStore((s) => s.workspace);
  const busy = backupActivityStore((s) => s.busy);
  const lastAttempt = backupActivityStore((s) => s.lastAttempt);
  const { backups, devices, reload } = useBackupLists(workspace);
  const now = useNow(30_000);
  const newest = backups[0];
  const chip = backupChip(newest, lastAttempt, now);
  const provider = workspace ? cloudProviderOf(workspace.rootPath) : null;
  const hosts = concurrentHosts(devices, now);

  const run = (job: BackupJob) => {
    if (!workspace || backupActivityStore.getState().busy) return;
    const jobs: Record<BackupJob, () => Promise<void>> = {
      snapshot: () => snapshotNow(workspace, reload),
      restore: () => openPicker(workspace, backups),
      verify: () => verifyNow(workspace),
      export: () => exportNow(workspace),
      import: () => recoverWorkspaceFromJson(workspace, selectCurrentWorkspace),
    };
    const activity = backupActivityStore.getState();
    // The picker only opens: the restore itself marks the section busy once chosen.
    if (job !== 'restore') activity.setBusy(job);
    void jobs[job]().finally(() => {
      if (job !== 'restore') activity.setBusy(null);
    });
  };

  return (
    <div className="backups-section" data-testid="backups-section">
      <SettingsSection
        title="Backups & recovery"
        description="Periodic snapshots of this workspace's database. Restore brings a snapshot back; export ships a portable NDJSON archive."
      >
        {provider && (
          <div role="status" className="backups-note" data-testid="backups-cloud-warning">
            <strong>This workspace lives in {provider.name}.</strong>
            <span>Periodic backups will let us recover most data, but only open this workspace on one device at a time — concurrent writes through cloud sync corrupt SQLite.</span>
          </div>
        )}
        {hosts.length > 0 && (
          <div role="alert" className="backups-note backups-note-alert" data-testid="backups-concurrent">
            <strong>Another device is also using this workspace right now.</strong>
            <span>Last seen on {hosts.join(', ')} within the past minute.</span>
          </div>
        )}
        <SettingsRow
          label="Latest backup"
          description={<span data-testid="backups-latest">{latestBackupText(Boolean(workspace), newest, lastAttempt, now)}</span>}
          control={<span className={`backup-chip backup-chip-${chip.tone}`} data-testid="backup-chip" data-tone={chip.tone}>{chip.label}</span>}
        />
        <SettingsRow
          label="Actions"
          description={`${count(backups.length)} ${backups.length === 1 ? 'backup' : 'backups'} on disk. Snapshots and integrity checks run automatically in the background.`}
        >
          <div className="backups-actions">
            {ACTIONS.map((a) => (
              <FButton key={a.job} variant="outline" size="sm" aria-busy={busy === a.job}
                disabled={!workspace || busy !== null || (a.job === 'restore' && backups.length === 0)}
                onClick={() => run(a.job)}>
                {busy === a.job ? (a.job === 'snapshot' ? <SnapshotLabel /> : a.running) : a.label}
              </FButton>
            ))}
          </div>
        </SettingsRow>
      </SettingsSection>
    </div>
  );
}
