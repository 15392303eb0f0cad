// "Restore from backup": the workspace's snapshots, newest first; newer
// builds' snapshots are shown but cannot be chosen.
import { useState } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';
import './recovery.css';

export interface BackupManifest { schemaVersion: number; createdAtMs: number; hostname?: string; appVersion?: string; sourceDbByteSize?: number }
export interface BackupEntry { backupPath: string; manifestPath?: string; manifest: BackupManifest }

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

const when = (ms: number): string => new Date(ms).toLocaleString();

export function RestorePicker({ backups, schemaVersion, onRestore }: { backups: BackupEntry[]; schemaVersion: number; onRestore: (entry: BackupEntry) => void }) {
  const usable = (b: BackupEntry) => b.manifest.schemaVersion <= schemaVersion;
  const [selected, setSelected] = useState<BackupEntry | null>(() => backups.find(usable) ?? null);
  const [confirming, setConfirming] = useState(false);
  return (
    <div className="stack dialog" data-testid="restore-picker">
      <h2>Restore from backup</h2>
      <p className="muted">Pick a backup to restore. The current database will be moved aside for diagnostics and the workspace will re-open against the restored state. Reconcile against disk runs automatically.</p>
      {backups.length === 0 ? (
        <p>No backups yet — they will appear here after your first auto-backup, usually within 15 minutes. You can also run "Back up now" from Diagnostics.</p>
      ) : (
        <div className="stack restore-picker-list" role="radiogroup" aria-label="Backups">
          {backups.map((b, i) => {
            const ok = usable(b);
            const isSelected = selected === b;
            return (
              <button key={b.backupPath} type="button" role="radio" aria-checked={isSelected} className={`choice${isSelected ? ' choice-selected' : ''}`} disabled={!ok || confirming}
                autoFocus={i === 0 && ok}
                title={ok ? undefined : `This backup is from a newer build (schema V${b.manifest.schemaVersion}). Update lumora before restoring.`}
                onClick={() => setSelected(b)}>
                <strong>{b.manifest.hostname ?? ''} · {when(b.manifest.createdAtMs)}</strong>
                <span className="muted">
                  {formatBytes(b.manifest.sourceDbByteSize ?? 0)} · schema V{b.manifest.schemaVersion} · {b.manifest.appVersion ?? ''}
                  {!ok && ' · Newer build'}{isSelected && ' · Selected'}
                </span>
              </button>
            );
          })}
        </div>
      )}
      {confirming && selected ? (
        <div className="stack">
          <p>Restore from {when(selected.manifest.createdAtMs)}? The current database will be moved aside as a sibling .corrupt-*.sqlite file so support can post-mortem it.</p>
          <div className="row dialog-actions">
            <FButton variant="outline" text="Back" autoFocus onClick={() => setConfirming(false)} />
            <FButton variant="danger" text="Restore" onClick={() => onRestore(selected)} />
          </div>
        </div>
      ) : (
        <div className="row dialog-actions">
          <FButton variant="outline" text="Cancel" onClick={() => overlayStack.getState().pop()} />
          <FButton variant="primary" text="Restore selected" disabled={!selected || !usable(selected)}
            title={selected && !usable(selected) ? 'Update lumora before restoring this backup.' : undefined} onClick={() => setConfirming(true)} />
        </div>
      )}
    </div>
  );
}
