// The pure rules of the backups section: which cloud-sync service a folder
// sits in, the state of the latest backup, and the texts built from them.
import type { BackupAttempt } from '../../../stores/backupActivityStore';
import type { BackupEntry } from '../../../screens/recovery/recoveryFlows';
import { formatCount } from '../../../libs/format';

export const HEARTBEAT_INTERVAL_MS = 20_000;
export const SNAPSHOT_CHECK_INTERVAL_MS = 60_000;
export const SNAPSHOT_WRITE_THRESHOLD = 500;
export const SNAPSHOT_AGE_THRESHOLD_MS = 900_000;
export const CONCURRENT_FRESH_MS = 60_000;
export const STALE_BACKUP_MS = 3_600_000;

export type CloudProvider = 'dropbox' | 'googleDrive' | 'oneDrive' | 'iCloud' | 'pCloud' | 'mega' | 'box' | 'sync';

const PROVIDERS: Array<{ id: CloudProvider; name: string; test: (segment: string) => boolean }> = [
  { id: 'dropbox', name: 'Dropbox', test: (s) => s.includes('dropbox') },
  { id: 'googleDrive', name: 'Google Drive', test: (s) => s.includes('google drive') || s.includes('googledrive') },
  { id: 'oneDrive', name: 'OneDrive', test: (s) => s.includes('onedrive') },
  { id: 'iCloud', name: 'iCloud', test: (s) => s.includes('icloud') || s.includes('com~apple~clouddocs') },
  { id: 'pCloud', name: 'pCloud', test: (s) => s.includes('pcloud') },
  { id: 'mega', name: 'Mega', test: (s) => s === 'mega' || s.startsWith('mega ') || s.startsWith('mega-') || s.startsWith('megasync') || s.includes('meganz') },
  { id: 'box', name: 'Box', test: (s) => s === 'box sync' || s === 'boxsync' || s === 'box' || s.startsWith('box ') || s.startsWith('boxdrive') },
  { id: 'sync', name: 'Sync.com', test: (s) => s === 'sync' },
];

/** The first provider any segment of the path matches, segments in order. */
export function cloudProviderOf(path: string): { id: CloudProvider; name: string } | null {
  for (const segment of path.split(/[\\/]/)) {
    const s = segment.toLowerCase();
    if (!s) continue;
    const hit = PROVIDERS.find((p) => p.test(s));
    if (hit) return { id: hit.id, name: hit.name };
  }
  return null;
}

export const cloudProviderName = (id: CloudProvider | null | undefined): string =>
  PROVIDERS.find((p) => p.id === id)?.name ?? 'a cloud-sync folder';

/** Whole units: "just now", "<m> min ago", "<h> hr ago", "<d> day(s) ago". */
export function agoLabel(atMs: number, now: number): string {
  const age = now - atMs;
  if (age < 60_000) return 'just now';
  if (age < 3_600_000) return `${Math.floor(age / 60_000)} min ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)} hr ago`;
  const days = Math.floor(age / 86_400_000);
  return `${days} ${days === 1 ? 'day' : 'days'} ago`;
}

/** How long a running snapshot has taken: "<s>s ago", "<m>m <s>s ago", "<h>h <m>m ago". */
export function elapsedLabel(startedAt: number, now: number): string {
  const total = Math.max(0, Math.floor((now - startedAt) / 1000));
  if (total < 60) return `${total}s ago`;
  if (total < 3600) return `${Math.floor(total / 60)}m ${total % 60}s ago`;
  return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m ago`;
}

export type ChipTone = 'error' | 'warning' | 'success' | 'neutral';
export interface BackupChip { label: string; tone: ChipTone }

function failed(newest: BackupEntry | undefined, attempt: BackupAttempt | null): attempt is BackupAttempt {
  return attempt?.outcome === 'failure' && !(newest && newest.manifest.createdAtMs > attempt.at);
}

/** A failure no backup has outdone, else the age of the newest backup, else none. */
export function backupChip(newest: BackupEntry | undefined, attempt: BackupAttempt | null, now: number): BackupChip {
  if (failed(newest, attempt)) return { label: `Failed ${agoLabel(attempt.at, now)}`, tone: 'error' };
  if (newest) {
    return now - newest.manifest.createdAtMs > STALE_BACKUP_MS ? { label: 'Stale > 1h', tone: 'warning' } : { label: 'Healthy', tone: 'success' };
  }
  return { label: 'No backups yet', tone: 'neutral' };
}

/** Megabytes with one decimal and the locale's separators. */
export function megabytes(bytes: number): string {
  return (bytes / (1024 * 1024)).toLocaleString(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
}

export const count = (n: number): string => formatCount(n);

export function latestBackupText(hasWorkspace: boolean, newest: BackupEntry | undefined, attempt: BackupAttempt | null, now: number): string {
  if (!hasWorkspace) return 'Open a workspace to see its backup status.';
  if (failed(newest, attempt)) return `Failed ${agoLabel(attempt.at, now)} — ${attempt.error ?? 'unknown error'}`;
  if (newest) {
    const m = newest.manifest;
    return `${new Date(m.createdAtMs).toLocaleString()} · ${megabytes(m.sourceDbByteSize ?? 0)} MB · ${m.hostname ?? ''}`;
  }
  return 'No backups have been taken for this workspace yet. They run automatically every ~15 minutes or 500 mutations while it is open.';
}

export interface DeviceHeartbeat { deviceId: string; hostname?: string; pid?: number; lastSeenMs: number; appVersion?: string }

/** Host names of the other devices seen within the past minute. */
export function concurrentHosts(devices: DeviceHeartbeat[], now: number): string[] {
  return devices.filter((d) => now - d.lastSeenMs < CONCURRENT_FRESH_MS).map((d) => d.hostname || d.deviceId);
}

/** "lumora-export-<name>-<ISO time>.zip", safe for any file system. */
export function exportFileName(workspaceName: string, now: Date): string {
  const name = workspaceName.replace(/[^\p{L}\p{N}_-]+/gu, '_');
  return `lumora-export-${name}-${now.toISOString().replace(/[:.]/g, '-')}.zip`;
}
