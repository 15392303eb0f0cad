// The diagnostics section: backups first, then the log folder, system facts,
// the tag recovery tool, the status of the upgrade repairs and the last crash.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { detectAndMaybePrompt } from '../../../screens/workspace/orphanRecovery';
import { invokeLogged } from '../../../libs/db/client';
import { invalidateAll } from '../../../libs/db/invalidate';
import { queryClient } from '../../../libs/db/queryKeys';
import { logger } from '../../../libs/logger';
import { native } from '../../../libs/native';
import { errorText } from '../../../screens/roots/rootOps';
import { dataRootOf, workspaceStore } from '../../../stores/workspaceStore';
import { FButton } from '../../../ui/controls';
import { SettingsRow, SettingsSection } from '../../../ui/Settings';
import { toast } from '../../../ui/toast';
import { BackupsSection } from '../backups/BackupsSection';
import { openFeedbackForm, useFeedbackOffered } from '../feedback/openFeedback';
import { appVersion } from './hostInfo';
import { bugReportMessage, readSystemFacts, systemInfoText } from './systemInfo';
import {
  backfillText, backfillToast, crashText, dedupeText, groupDedupeText, migrationWarningsText, orphanDetectToast, parentOrphanText,
  parentRepairToast, readKindCounts, recoveryLastRunText, recoveryToast,
  type DedupeReport, type DivergentMigration, type GroupDedupeReport, type ParentOrphanReport, type PreviousSession, type RecoveryReport,
} from './templates';
import './diagnostics.css';

const quiet = <T,>(p: Promise<T>): Promise<T | null> => p.then((v) => v ?? null, () => null);

function useAppFacts() {
  const [version, setVersion] = useState<string | null>(null);
  const [logDir, setLogDir] = useState<string | null>(null);
  const [session, setSession] = useState<PreviousSession | null>(null);
  const [migrations, setMigrations] = useState<DivergentMigration[]>([]);
  useEffect(() => {
    let live = true;
    void quiet(appVersion()).then((v) => live && setVersion(v));
    void quiet(invokeLogged<string>('get_log_dir_path', {})).then((v) => live && setLogDir(typeof v === 'string' && v !== '' ? v : null));
    void quiet(invokeLogged<PreviousSession | null>('get_previous_session_info', {})).then((v) => live && setSession(v));
    void quiet(invokeLogged<DivergentMigration[]>('db_get_divergent_migrations', {})).then((v) => live && setMigrations(Array.isArray(v) ? v : []));
    return () => {
      live = false;
    };
  }, []);
  return { version, logDir, session, migrations };
}

interface WorkspaceReports {
  dedupe: DedupeReport | null;
  parent: ParentOrphanReport | null;
  parentAudit: string | null;
  group: GroupDedupeReport | null;
  groupAudit: string | null;
  backfill: boolean | null;
}

const NO_REPORTS: WorkspaceReports = { dedupe: null, parent: null, parentAudit: null, group: null, groupAudit: null, backfill: null };

function useWorkspaceReports(workspaceId: string | undefined, dataFolder: string | undefined) {
  const [reports, setReports] = useState<WorkspaceReports>(NO_REPORTS);
  const patch = useCallback((p: Partial<WorkspaceReports>) => setReports((r) => ({ ...r, ...p })), []);
  useEffect(() => {
    setReports(NO_REPORTS);
    if (!workspaceId || !dataFolder) return;
    let live = true;
    const set = (p: Partial<WorkspaceReports>) => live && patch(p);
    const workspaceRoot = dataFolder;
    void quiet(invokeLogged<DedupeReport>('db_get_last_dedupe_report', { workspaceRoot })).then((dedupe) => set({ dedupe }));
    void quiet(invokeLogged<ParentOrphanReport>('db_get_last_parent_orphan_report', { workspaceRoot })).then((parent) => set({ parent }));
    void quiet(invokeLogged<string>('db_parent_orphan_audit_log_path', { workspaceRoot })).then((parentAudit) => set({ parentAudit }));
    void quiet(invokeLogged<GroupDedupeReport>('db_get_last_group_dedupe_report', { workspaceRoot })).then((group) => set({ group }));
    void quiet(invokeLogged<string>('db_group_dedupe_audit_log_path', { workspaceRoot })).then((groupAudit) => set({ groupAudit }));
    void quiet(invokeLogged<boolean>('db_get_link_backfill_status', { workspaceId })).then((v) => set({ backfill: typeof v === 'boolean' ? v : null }));
    return () => {
      live = false;
    };
  }, [workspaceId, dataFolder, patch]);
  return { reports, patch };
}

/** Runs `work` with its button's busy flag set; the flag drops whatever happens. */
function useBusy(): [boolean, (work: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  }, []);
  return [busy, run];
}

async function openAudit(path: string, logLine: string): Promise<void> {
  try {
    await native().openPath(path);
  } catch (error) {
    logger.error(logLine, error);
    toast.error('Failed to open audit file');
  }
}

function AuditButton({ path, logLine }: { path: string | null | undefined; logLine: string }) {
  if (!path) return null;
  return <FButton size="sm" variant="outline" text="View audit log" onClick={() => void openAudit(path, logLine)} />;
}

const Buttons = ({ children }: { children: ReactNode }) => <div className="diagnostics-buttons">{children}</div>;

/** The diagnostics section's content. */
export function DiagnosticsSection() {
  const feedbackOffered = useFeedbackOffered();
  const workspace = workspaceStore((s) => s.workspace);
  const workspaceId = workspace?.id;
  const dataFolder = workspace ? dataRootOf(workspace) : undefined;
  const { version, logDir, session, migrations } = useAppFacts();
  const { reports, patch } = useWorkspaceReports(workspaceId, dataFolder);
  const [copying, runCopy] = useBusy();
  const [recovering, runRecover] = useBusy();
  const [repairing, runRepair] = useBusy();
  const [scanning, runScan] = useBusy();
  const [backfilling, runBackfill] = useBusy();
  const [lastRecovery, setLastRecovery] = useState<RecoveryReport | null>(null);

  useEffect(() => setLastRecovery(null), [workspaceId]);

  const openLogs = async () => {
    if (!logDir) return;
    try {
      await native().openPath(logDir);
    } catch (error) {
      logger.error('[Diagnostics] Open logs failed:', error);
      toast.error('Failed to open logs folder');
    }
  };

  const copyLogPath = async () => {
    if (!logDir) return;
    try {
      await navigator.clipboard.writeText(logDir);
      toast.success('Log path copied');
    } catch {
      toast.error('Failed to copy path');
    }
  };

  const copySystemInfo = () => runCopy(async () => {
    try {
      await navigator.clipboard.writeText(systemInfoText(await readSystemFacts(logDir)));
      toast.success('System info copied');
    } catch (error) {
      logger.error('[Diagnostics] Copy system info failed:', error);
      toast.error('Failed to copy system info');
    }
  });

  const reportBug = async () => {
    let info: string | null = null;
    try {
      info = systemInfoText(await readSystemFacts(logDir));
    } catch (error) {
      logger.warn('[Diagnostics] System info for the bug report failed:', error);
    }
    openFeedbackForm({ category: 'bug', message: bugReportMessage(info) });
  };

  const recover = () => runRecover(async () => {
    if (!dataFolder) {
      toast.error('No workspace is open');
      return;
    }
    try {
      const answer = await invokeLogged<{ backupPath?: string | null; recovered?: unknown }>('db_recover_non_file_entities_from_backup', { workspaceRoot: dataFolder });
      const report: RecoveryReport = { backupPath: answer?.backupPath ?? null, recovered: readKindCounts(answer?.recovered) };
      setLastRecovery(report);
      const told = recoveryToast(report);
      if (report.backupPath && report.recovered.some(([, n]) => n > 0)) invalidateAll(queryClient);
      if (told.kind === 'error') toast.error(told.text);
      else toast.success(told.text);
    } catch (error) {
      logger.error('[Diagnostics] Recovery failed:', error);
      toast.error(`Recovery failed: ${errorText(error)}`);
    }
  });

  const repairParents = () => runRepair(async () => {
    if (!dataFolder) return;
    const release = workspaceStore.getState().acquirePipelineLock();
    try {
      const report = await invokeLogged<ParentOrphanReport>('db_repair_parent_orphans', { workspaceRoot: dataFolder });
      patch({ parent: report });
      patch({ parentAudit: await quiet(invokeLogged<string>('db_parent_orphan_audit_log_path', { workspaceRoot: dataFolder })) });
      if (report.healedCount > 0) invalidateAll(queryClient);
      const told = parentRepairToast(report);
      if (told.kind === 'error') toast.error(told.text);
      else toast.success(told.text);
    } catch (error) {
      logger.error('[Diagnostics] Parent-orphan repair failed:', error);
      toast.error(`Repair failed: ${errorText(error)}`);
    } finally {
      release();
    }
  });

  const detectOrphans = () => runScan(async () => {
    if (!workspaceId || !dataFolder) return;
    try {
      const text = orphanDetectToast(await detectAndMaybePrompt({ workspaceId, workspaceRoot: dataFolder }));
      if (text) toast.success(text);
    } catch (error) {
      logger.error('[Diagnostics] Orphan detection failed:', error);
      toast.error(`Orphan detection failed: ${errorText(error)}`);
    }
  });

  const rerunBackfill = () => runBackfill(async () => {
    if (!workspace) return;
    try {
      const report = await invokeLogged<{ linksInserted?: number; canvasesScanned?: number } | null>(
        'db_run_placed_in_canvas_backfill', { workspaceId: workspace.id, workspaceRoot: workspace.rootPath, force: true });
      toast.success(backfillToast(report));
      invalidateAll(queryClient);
      const done = await quiet(invokeLogged<boolean>('db_get_link_backfill_status', { workspaceId: workspace.id }));
      patch({ backfill: typeof done === 'boolean' ? done : null });
    } catch (error) {
      logger.error('[Diagnostics] Backfill failed:', error);
      toast.error(`Backfill failed: ${errorText(error)}`);
    }
  });

  const open = workspace !== undefined;

  return (
    <div className="diagnostics" data-testid="diagnostics-section">
      <BackupsSection />

      <SettingsSection title="Logs" description="View or copy the app log directory.">
        <SettingsRow
          label="Logs folder"
          description={<span className="diagnostics-path" data-testid="diagnostics-log-path">{logDir ?? 'Resolving...'}</span>}
          controlWraps
          control={(
            <Buttons>
              <FButton size="sm" variant="outline" text="Open logs folder" disabled={!logDir} onClick={() => void openLogs()} />
              <FButton size="sm" variant="outline" text="Copy path" disabled={!logDir} onClick={() => void copyLogPath()} />
            </Buttons>
          )}
        />
      </SettingsSection>

      <SettingsSection title="System info" description="Useful when reporting bugs.">
        <SettingsRow label="Version" control={<span className="diagnostics-value" data-testid="diagnostics-version">{version ? `lumora ${version}` : '...'}</span>} />
        <SettingsRow
          label="Copy system info"
          description="Copies OS, architecture, lumora version, workspace and file counts, and memory stats."
          controlWraps
          control={(
            <Buttons>
              <FButton size="sm" variant="outline" text={copying ? 'Copying...' : 'Copy system info'} disabled={copying} onClick={() => void copySystemInfo()} />
              {feedbackOffered && <FButton size="sm" variant="outline" text="Report bug" onClick={() => void reportBug()} />}
            </Buttons>
          )}
        />
      </SettingsSection>

      <SettingsSection
        title="Recover tags from backup"
        description="If tags, creators, or tag hierarchies went missing after upgrading from an older version, pull them back from the JSON backup that was saved before the SQLite migration. Best-effort — see caveats below."
      >
        <SettingsRow
          label="Restore missing tags"
          description={<span data-testid="diagnostics-recovery-text">{lastRecovery
            ? recoveryLastRunText(lastRecovery)
            : 'Scans lumora-thumbnails/.backups/ for the most recent JSON backup and re-inserts any missing tag / creator / tagHierarchy / tagGroup / tagLink / tagColorGroup entities. Existing rows are left untouched.'}</span>}
          controlWraps
          control={<FButton size="sm" variant="outline" text={recovering ? 'Recovering...' : 'Recover from backup'} disabled={!open || recovering} onClick={() => void recover()} />}
        >
          <div className="diagnostics-caveat">
            <strong>Heads up:</strong>
            <ul>
              <li>Missing rows are restored with their original ids.</li>
              <li>Tags are not re-applied to files whose ids changed since the migration.</li>
              <li>Tags created after the JSON backup was written cannot be recovered from it.</li>
            </ul>
          </div>
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title="Schema maintenance" description="Migration history and the v0.3.9 dedupe repair status for the open workspace.">
        <SettingsRow label="Migration warnings" description={<span data-testid="diagnostics-migrations">{migrationWarningsText(migrations)}</span>} />
        <SettingsRow
          label="Dedupe repair"
          description={<span data-testid="diagnostics-dedupe">{dedupeText(open, reports.dedupe)}</span>}
          controlWraps
          control={open && reports.dedupe?.auditLogPath ? <AuditButton path={reports.dedupe.auditLogPath} logLine="[Diagnostics] Open dedupe audit failed:" /> : undefined}
        />
        <SettingsRow
          label="Parent-folder orphans"
          description={<span data-testid="diagnostics-parent-orphans">{parentOrphanText(open, reports.parent)}</span>}
          controlWraps
          control={open ? (
            <Buttons>
              <AuditButton path={reports.parent?.auditLogPath ?? reports.parentAudit} logLine="[Diagnostics] Open parent-orphan audit failed:" />
              <FButton size="sm" variant="outline" text={repairing ? 'Repairing...' : 'Repair parent links'} disabled={repairing} onClick={() => void repairParents()} />
            </Buttons>
          ) : undefined}
        />
        <SettingsRow
          label="Group dedupe"
          description={<span data-testid="diagnostics-group-dedupe">{groupDedupeText(open, reports.group)}</span>}
          controlWraps
          control={open && (reports.group?.auditLogPath ?? reports.groupAudit)
            ? <AuditButton path={reports.group?.auditLogPath ?? reports.groupAudit} logLine="[Diagnostics] Open group-dedupe audit failed:" />
            : undefined}
        />
        <SettingsRow
          label="Orphan workspace data"
          description="Restoring a profile, re-adding a folder or using a second profile can leave entries tied to an earlier registration of this workspace. The scan finds them and offers to merge them back."
          controlWraps
          control={<FButton size="sm" variant="outline" text={scanning ? 'Scanning...' : 'Detect orphan workspace data'} disabled={!open || scanning} onClick={() => void detectOrphans()} />}
        />
        <SettingsRow
          label="Placed-in-canvas links"
          description={<span data-testid="diagnostics-backfill">{backfillText(open, reports.backfill)}</span>}
          controlWraps
          control={open ? <FButton size="sm" variant="outline" text={backfilling ? 'Backfilling...' : 'Re-run backfill'} disabled={backfilling} onClick={() => void rerunBackfill()} /> : undefined}
        />
      </SettingsSection>

      <SettingsSection title="Last session" description="If the previous session ended unexpectedly, the details are kept here for reference.">
        <SettingsRow
          label={session ? 'Previous session ended unexpectedly' : 'No recent crash detected'}
          description={<span data-testid="diagnostics-last-session">{session ? crashText(session) : 'The previous session ended cleanly.'}</span>}
        />
      </SettingsSection>
    </div>
  );
}
