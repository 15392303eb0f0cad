// The application gate: restores the last profile and workspace, then shows
// the selector, the switching card or the pages.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Navigate, useNavigate } from 'react-router';
import { setAppNavigate } from '../frame/appNavigate';
import { closeAllPopouts } from '../screens/workspace/popouts';
import { useUsers, useWorkspacesByUser } from '../libs/db/useDb';
import { logger } from '../libs/logger';
import { invokeLogged } from '../libs/db/client';
import { native } from '../libs/native';
import { STORAGE_KEYS, readKey } from '../stores/persisted';
import { selectCurrentUser, userStore } from '../stores/userStore';
import { workspaceStore } from '../stores/workspaceStore';
import { ProfileWorkspaceSelector } from '../screens/Selector';
import { FButton } from '../ui/controls';
import { FaultScreen } from './FaultScreen';
import { openWorkspace } from '../screens/workspace/openWorkspace';
import { CountEta, formatEta, parseProgress } from '../shared/pipeline/progressText';
import { LibraryImportCard, useLibrarySummaryRelease, useRunningLibraryImport } from '../shared/intake/LibraryImport';
import { formatCount } from '../libs/format';

function SwitchingCard({ text, fallback }: { text: string | null; fallback: string }) {
  const p = parseProgress(text, fallback);
  const pct = p.kind === 'count' && p.total > 0 ? (p.current / p.total) * 100 : null;
  const eta = useRef(new CountEta());
  const remaining = p.kind === 'count' ? eta.current.estimate(p.current, p.total, performance.now()) : null;
  return (
    <div className="screen fade-in" data-testid="switching-card">
      <div className="centered">
        <strong>{p.label}</strong>
        <div className={`progress${pct === null ? ' progress-indeterminate' : ''}`}><div style={pct === null ? {} : { width: `${pct}%` }} /></div>
        <span className="muted">
          {p.kind === 'count' ? `${formatCount(p.current)} / ${formatCount(p.total)}${remaining === null ? '' : ' · ' + formatEta(remaining)}` : p.kind === 'found' ? `${p.found} files found` : 'Preparing...'}
        </span>
      </div>
    </div>
  );
}

function CrashBanner() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let acked = false;
    try { acked = sessionStorage.getItem(STORAGE_KEYS.crashBannerAcked) === '1'; } catch { /* no session storage */ }
    invokeLogged<unknown>('get_previous_session_info', {}).then((info) => {
      if (info === null || info === undefined) return;
      try { sessionStorage.setItem(STORAGE_KEYS.crashBannerAcked, '1'); } catch { /* ignore */ }
      if (!acked) setShown(true);
    }, () => undefined);
  }, []);
  if (!shown) return null;
  return (
    <div className="crash-banner" role="status">
      <span><strong>lumora closed unexpectedly last session.</strong> The log file may contain details about what happened.</span>
      <FButton size="sm" variant="outline" text="Open logs" onClick={() => {
        invokeLogged<string>('get_log_dir_path', {}).then((dir) => native().openPath(dir)).catch((e) => console.error('[CrashBanner] Failed to open logs folder:', e));
      }} />
      <FButton size="sm" variant="ghost" text="Dismiss" onClick={() => setShown(false)} />
    </div>
  );
}

export function ApplicationGate({ children }: { children: ReactNode }) {
  const users = useUsers();
  // A start that knows the last profile and workspace goes straight to them: the
  // selector is shown only once they turn out to be gone or fail to open.
  const [restoring, setRestoring] = useState(() => Boolean(readKey(STORAGE_KEYS.selectedUser) && readKey(STORAGE_KEYS.selectedWorkspace)));
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  const isSwitching = workspaceStore((s) => s.isSwitching);
  const switchProgress = workspaceStore((s) => s.switchProgress);
  const pipelineActive = workspaceStore((s) => s.pipelineActive);
  const fault = workspaceStore((s) => s.workspaceFault);
  // The remembered profile's workspaces load beside the profile list, not after it.
  const workspaces = useWorkspacesByUser(user?.id ?? (restoring ? readKey(STORAGE_KEYS.selectedUser) ?? undefined : undefined));
  const restoredUser = useRef(false);
  const restoredWorkspace = useRef(false);
  const navigate = useNavigate();
  const hadWorkspace = useRef(false);
  const libraryImport = useRunningLibraryImport();
  useLibrarySummaryRelease(Boolean(user && workspace) && !isSwitching && !pipelineActive && !libraryImport);

  useEffect(() => {
    setAppNavigate((to, options) => void navigate(to, options));
    return () => setAppNavigate(null);
  }, [navigate]);

  useEffect(() => {
    if (hadWorkspace.current && !workspace) void closeAllPopouts();
    hadWorkspace.current = Boolean(workspace);
  }, [workspace]);

  useEffect(() => {
    if (restoredUser.current || user || !users.data) return;
    restoredUser.current = true;
    const id = readKey(STORAGE_KEYS.selectedUser);
    const found = users.data.find((u) => u.id === id);
    if (found) selectCurrentUser(found);
    else setRestoring(false);
  }, [users.data, user]);

  useEffect(() => {
    if (users.isError || workspaces.isError) setRestoring(false);
  }, [users.isError, workspaces.isError]);

  useEffect(() => {
    if (restoredWorkspace.current || !user || workspace || !workspaces.data || isSwitching) return;
    restoredWorkspace.current = true;
    const id = readKey(STORAGE_KEYS.selectedWorkspace);
    const found = workspaces.data.find((w) => w.id === id);
    if (found) void openWorkspace(found).finally(() => setRestoring(false));
    else setRestoring(false);
  }, [user, workspace, workspaces.data, isSwitching]);

  if (users.data && users.data.length === 0) {
    logger.info('redirected to user ');
    return <Navigate to="/onboarding" replace />;
  }
  let body: ReactNode;
  if (isSwitching && !pipelineActive) body = <SwitchingCard text={switchProgress} fallback="Loading your workspace" />;
  else if (libraryImport) body = <LibraryImportCard source={libraryImport} />;
  else if (!isSwitching && user && fault) body = <FaultScreen fault={fault} />;
  else if (restoring && !workspace) body = null;
  else if (!user || !workspace) body = <ProfileWorkspaceSelector />;
  else body = children;
  return (
    <div className="screen" style={{ overflow: 'hidden' }}>
      <CrashBanner />
      <div style={{ flex: 1, minHeight: 0 }}>{body}</div>
    </div>
  );
}
