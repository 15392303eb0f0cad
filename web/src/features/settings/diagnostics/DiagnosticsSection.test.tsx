import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import { workspaceStore } from '../../../stores/workspaceStore';
import { ToastHost } from '../../../ui/toast';
import { openFeedbackForm } from '../feedback/openFeedback';
import { DiagnosticsSection } from './DiagnosticsSection';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());
vi.mock('./hostInfo', () => ({
  appVersion: async () => '3.1.0',
  osFacts: async () => ({ platform: 'linux', version: '6.1.0', arch: 'x86_64' }),
}));
vi.mock('../backups/BackupsSection', () => ({ BackupsSection: () => <section>Backups & recovery</section> }));
vi.mock('../feedback/openFeedback', () => ({ openFeedbackForm: vi.fn(), useFeedbackOffered: () => true }));

const WS = { id: 'w', kind: 'workspace', name: 'Art', rootPath: '/art', dataPath: '/data' } as never;

function commonAnswers() {
  bridge
    .on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null)
    .on('get_log_dir_path', () => '/home/u/.local/share/lumora/logs')
    .on('get_previous_session_info', () => ({ pid: 4242, startedAtUnixMs: 1_700_000_000_000, detectedAtUnixMs: 1_700_000_100_000 }))
    .on('db_get_divergent_migrations', () => [{ dbPath: '/data/x.db', version: 9, name: 'v9' }])
    .on('db_get_last_dedupe_report', () => ({ groupCount: 2, removedRowCount: 5, auditLogPath: '/data/audit.jsonl' }))
    .on('db_get_last_parent_orphan_report', () => null)
    .on('db_parent_orphan_audit_log_path', () => null)
    .on('db_get_last_group_dedupe_report', () => ({ softDeletedLinkCount: 0, droppedContainerCount: 0, auditLogPath: null }))
    .on('db_group_dedupe_audit_log_path', () => null)
    .on('db_get_link_backfill_status', () => true)
    .on('get_system_info', () => ({ totalRamMb: 16000, freeRamMb: 4000, usedRamMb: 12000, appVersion: '3.1.0' }))
    .on('db_get_many_workspace', () => [{ id: 'w', fileCount: 1200 }]);
}

beforeEach(() => {
  resetFakeBackend();
  vi.mocked(openFeedbackForm).mockClear();
  workspaceStore.setState({ workspace: WS, pipelineLockCount: 0, pipelineActive: false });
  commonAnswers();
});

describe('the diagnostics section', () => {
  it('shows backups first, then the logs, the version, the repair reports and the crash record, reading by the data folder', async () => {
    render(<DiagnosticsSection />);
    expect(screen.getByTestId('diagnostics-section').firstElementChild).toHaveTextContent('Backups & recovery');
    expect(await screen.findByTestId('diagnostics-log-path')).toHaveTextContent('/home/u/.local/share/lumora/logs');
    expect(await screen.findByText('lumora 3.1.0')).toBeInTheDocument();
    expect(await screen.findByText(/^1 migration applied with a divergent checksum \(V9\)/)).toBeInTheDocument();
    expect(await screen.findByText(/^Removed 5 duplicate rows across 2 groups/)).toBeInTheDocument();
    expect(screen.getByText(/^Click Repair parent links to scan this workspace/)).toBeInTheDocument();
    expect(await screen.findByText('No multi-group memberships found in this workspace on the most recent V16 run.')).toBeInTheDocument();
    expect(await screen.findByText(/^Backfill complete\./)).toBeInTheDocument();
    expect(screen.getByText('Previous session ended unexpectedly')).toBeInTheDocument();
    expect(screen.getByTestId('diagnostics-last-session')).toHaveTextContent(/pid 4242\)\.$/);
    expect(bridge.callsOf('db_get_last_dedupe_report')).toEqual([{ workspaceRoot: '/data' }]);
    expect(bridge.callsOf('db_get_link_backfill_status')).toEqual([{ workspaceId: 'w' }]);
    // Only the dedupe report names an audit log.
    expect(screen.getAllByRole('button', { name: 'View audit log' })).toHaveLength(1);
  });

  it('reads failures as nothing, and without a workspace says to open one', async () => {
    resetFakeBackend();
    workspaceStore.setState({ workspace: undefined });
    render(<DiagnosticsSection />);
    expect(screen.getByTestId('diagnostics-log-path')).toHaveTextContent('Resolving...');
    expect(screen.getByRole('button', { name: 'Open logs folder' })).toBeDisabled();
    expect(await screen.findByText('All migrations applied cleanly.')).toBeInTheDocument();
    expect(screen.getByText('Open a workspace to see its dedupe status.')).toBeInTheDocument();
    expect(screen.getByText('No recent crash detected')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Recover from backup' })).toBeDisabled();
    expect(bridge.callsOf('db_get_last_dedupe_report')).toEqual([]);
  });

  it('"Report bug" opens the feedback form with the fenced system info', async () => {
    render(<DiagnosticsSection />);
    await screen.findByTestId('diagnostics-log-path');
    await waitFor(() => expect(screen.getByTestId('diagnostics-log-path')).toHaveTextContent('/logs'));
    fireEvent.click(screen.getByRole('button', { name: 'Report bug' }));
    await waitFor(() => expect(openFeedbackForm).toHaveBeenCalledTimes(1));
    const message = vi.mocked(openFeedbackForm).mock.calls[0]![0]!.message!;
    expect(vi.mocked(openFeedbackForm).mock.calls[0]![0]!.category).toBe('bug');
    expect(message.startsWith('What happened?\n\n---\n```\nlumora 3.1.0\nOS: linux 6.1.0 (x86_64)\n')).toBe(true);
    expect(message).toContain('Total files: 1,200\nLogs: /home/u/.local/share/lumora/logs\n```');
  });

  it('repairs parent links under the pipeline lock, shows the new report and releases the lock when it fails', async () => {
    render(<><DiagnosticsSection /><ToastHost /></>);
    let locked = -1;
    bridge.on('db_repair_parent_orphans', () => {
      locked = workspaceStore.getState().pipelineLockCount;
      return { orphanCount: 3, healedCount: 3, unhealableCount: 0, auditLogPath: '/data/parent.jsonl' };
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Repair parent links' }));
    expect(await screen.findByText('Reattached 3 rows')).toBeInTheDocument();
    expect(screen.getByTestId('diagnostics-parent-orphans')).toHaveTextContent(/^Reattached 3 rows that pointed at a deleted folder\./);
    expect(locked).toBe(1);
    expect(workspaceStore.getState().pipelineLockCount).toBe(0);
    expect(screen.getAllByRole('button', { name: 'View audit log' })).toHaveLength(2);

    bridge.on('db_repair_parent_orphans', () => { throw 'database is locked'; });
    fireEvent.click(screen.getByRole('button', { name: 'Repair parent links' }));
    expect(await screen.findByText('Repair failed: database is locked')).toBeInTheDocument();
    expect(workspaceStore.getState().pipelineLockCount).toBe(0);
  });

  it('recovers tags and says what came back', async () => {
    render(<><DiagnosticsSection /><ToastHost /></>);
    bridge.on('db_recover_non_file_entities_from_backup', () => ({
      backupPath: '/data/lumora-thumbnails/.backups/b.json', recovered: [['tag', 3], ['creator', 0], ['tagGroup', 1]], alreadyPresent: [], skipped: 0,
    }));
    fireEvent.click(await screen.findByRole('button', { name: 'Recover from backup' }));
    expect(await screen.findByText('Recovered 3 tags, 1 tagGroup')).toBeInTheDocument();
    expect(screen.getByTestId('diagnostics-recovery-text')).toHaveTextContent('Last run: 3 tag, 0 creator, 1 tagGroup (backup: /data/lumora-thumbnails/.backups/b.json)');
    expect(bridge.callsOf('db_recover_non_file_entities_from_backup')).toEqual([{ workspaceRoot: '/data' }]);
    await act(async () => undefined);
  });
});
