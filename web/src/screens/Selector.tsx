// The profile and workspace selector shown while no workspace is open.
import { useEffect, useMemo, useState } from 'react';
import { closeWorkspace, openWorkspace } from './workspace/openWorkspace';
import { openRecoverWorkspace } from './recovery/RecoverWorkspaceDialog';
import { useUsers, useWorkspaceCount, useWorkspacesByUser } from '../libs/db/useDb';
import type { User, Workspace } from '../libs/schema';
import { applyTheme } from '../libs/theme';
import { overlayStack } from '../stores/overlayStack';
import { STORAGE_KEYS, readKey } from '../stores/persisted';
import { selectCurrentUser } from '../stores/userStore';
import { getDbNative } from '../libs/db/facade';
import { workspaceStore } from '../stores/workspaceStore';
import { FButton, Spinner } from '../ui/controls';
import { toast } from '../ui/toast';
import { writeKey } from '../stores/persisted';
import { userStore } from '../stores/userStore';
import { confirmByTyping } from './TypeToConfirm';
import { ProfileForm } from './ProfileForm';
import { WorkspaceForm } from './WorkspaceForm';
import { WorkspaceWheel } from './WorkspaceWheel';

/** A profile's shown name: rows from older data or an import may lack one. */
export function profileName(user: Pick<User, 'name' | 'username'>): string {
  const name = typeof user.name === 'string' ? user.name.trim() : '';
  if (name) return name;
  return typeof user.username === 'string' && user.username ? user.username : 'Unnamed profile';
}

async function deleteUser(user: User, all: User[]): Promise<void> {
  if (all.length <= 1) {
    toast.error('Cannot delete the last user');
    return;
  }
  const db = await getDbNative();
  const workspaces = await db.get.many.workspace({ userId: user.id });
  confirmByTyping({
    title: 'Delete user profile?',
    body: `This will permanently delete user "${profileName(user)}" and remove all ${workspaces.length} associated workspace(s) from lumora. Files on disk will NOT be affected.`,
    word: user.username,
    prompt: `Type "${user.username}" to confirm`,
    action: 'Delete User',
    run: async () => {
      for (const w of workspaces) await db.delete.hard(w);
      await db.delete.hard(user);
      if (userStore.getState().user?.id === user.id) {
        selectCurrentUser(undefined);
        workspaceStore.getState().setWorkspace(undefined);
        writeKey(STORAGE_KEYS.selectedWorkspace, null);
      }
      toast.success(`User "${profileName(user)}" deleted`);
    },
  });
}

function deleteWorkspace(workspace: Workspace): void {
  confirmByTyping({
    title: 'Delete workspace?',
    body: 'This will permanently remove the workspace from lumora. Files on disk will NOT be affected.',
    word: workspace.name,
    prompt: `Type "${workspace.name}" to confirm`,
    action: 'Delete Workspace',
    run: async () => {
      const db = await getDbNative();
      await db.delete.hard(workspace);
      if (workspaceStore.getState().workspace?.id === workspace.id) {
        workspaceStore.getState().setWorkspace(undefined);
        writeKey(STORAGE_KEYS.selectedWorkspace, null);
      }
      toast.success(`Workspace "${workspace.name}" deleted`);
    },
  });
}

function ProfileCard({ user, shown, onShow, all }: { user: User; shown: boolean; onShow: () => void; all: User[] }) {
  const count = useWorkspaceCount(user.id);
  const n = count.data;
  const edit = () =>
    overlayStack.getState().push(
      <div className="stack"><h2>Update profile</h2>
        <ProfileForm existingUser={user} submitLabel="Save" onSubmit={() => overlayStack.getState().pop()} /></div>,
    );
  return (
    <div className="row profile-row">
    <button type="button" className="card" aria-pressed={shown} onClick={onShow}>
      <span className="avatar" aria-hidden="true">{profileName(user).slice(0, 1).toUpperCase()}</span>
      <span className="stack profile-text">
        <strong className="ellipsis">{profileName(user)}</strong>
        <span className="muted ellipsis">@{user.username}</span>
        <span className="muted ellipsis">{n === undefined ? '-' : n} {n === 1 ? 'workspace' : 'workspaces'} · {user.preferences?.theme ?? 'system'}</span>
      </span>
    </button>
    <span className="hover-actions">
      <FButton size="sm" variant="ghost" text="Edit profile" onClick={edit} />
      {all.length > 1 && <FButton size="sm" variant="ghost" text="Delete profile" onClick={() => void deleteUser(user, all)} />}
    </span>
    </div>
  );
}

function ReadFailure({ title, error, retry }: { title: string; error: unknown; retry: () => void }) {
  const reason = error instanceof Error ? error.message : String(error);
  return (
    <div className="centered" role="alert">
      <strong>{title}</strong>
      <span className="muted">{reason}</span>
      <span className="muted">Nothing was changed. Try again; if it keeps failing, restart lumora.</span>
      <FButton variant="primary" text="Try again" onClick={retry} />
    </div>
  );
}

export function ProfileWorkspaceSelector() {
  const users = useUsers();
  const list = useMemo(() => users.data ?? [], [users.data]);
  const [shownId, setShownId] = useState<string | null>(() => readKey(STORAGE_KEYS.selectedUser));
  const shown = list.find((u) => u.id === shownId) ?? list[0];
  const workspaces = useWorkspacesByUser(shown?.id);
  const wsList = workspaces.data ?? [];
  const initialFocus = readKey(STORAGE_KEYS.lastWorkspace) ?? readKey(STORAGE_KEYS.selectedWorkspace);
  const [focusId, setFocusId] = useState<string | null>(initialFocus);
  const focusIndex = Math.max(0, wsList.findIndex((w) => w.id === focusId));

  useEffect(() => {
    if (shown && shown.id !== shownId) setShownId(shown.id);
  }, [shown, shownId]);

  // The shown profile's theme is the selector's theme, also after a restart
  // (when nothing else has applied it yet).
  const shownTheme = shown?.preferences?.theme;
  useEffect(() => {
    if (shownTheme) applyTheme(shownTheme);
  }, [shown?.id, shownTheme]);

  const open = (workspace: Workspace) => {
    if (shown) selectCurrentUser(shown);
    void openWorkspace(workspace);
  };
  const newProfile = () =>
    overlayStack.getState().push(
      <div className="stack"><h2>Create new profile</h2>
        <ProfileForm submitLabel="Create" onSubmit={(u) => { overlayStack.getState().pop(); setShownId(u.id); }} /></div>,
    );
  const newWorkspace = () =>
    overlayStack.getState().push(
      <div className="stack"><h2>New workspace</h2><p className="muted">Point lumora at the folders where your files live.</p>
        <WorkspaceForm submitLabel="Create" userId={shown?.id} onSubmit={(w) => { overlayStack.getState().pop(); setFocusId(w.id); }} /></div>,
    );

  const editWorkspace = (w: Workspace) =>
    overlayStack.getState().push(
      <div className="stack"><h2>Edit workspace</h2><p className="muted">Name, folders, and app data.</p>
        <WorkspaceForm existingWorkspace={w} submitLabel="Save" onSubmit={() => overlayStack.getState().pop()} /></div>,
    );

  if (users.isPending) return <div className="screen"><div className="centered"><Spinner /></div></div>;
  // A failed read is not "no profiles": nothing here offers to create one.
  if (users.isError && !users.data) {
    return (
      <div className="screen fade-in" data-testid="profile-selector">
        <ReadFailure title="Your profiles could not be read" error={users.error} retry={() => void users.refetch()} />
      </div>
    );
  }
  return (
    <div className="screen fade-in" data-testid="profile-selector">
      <header className="stack" style={{ padding: '32px 48px 0', gap: 4 }}>
        <span className="serif" style={{ fontSize: 22 }}>lumora.</span>
        <h1>Welcome back</h1>
        <span className="muted">Select a profile to continue.</span>
      </header>
      <div className="selector">
        <section>
          <div className="column-head"><span>Profiles · {list.length}</span><FButton size="sm" variant="outline" text="New" onClick={newProfile} /></div>
          <div className="stack">
            {list.map((u) => (
              <ProfileCard key={u.id} all={list} user={u} shown={u.id === shown?.id} onShow={() => setShownId(u.id)} />
            ))}
          </div>
        </section>
        <section style={{ minHeight: 0, display: 'flex', flexDirection: 'column' }}>
          <div className="column-head">
            <span>Workspaces · {wsList.length}</span>
            {wsList.length > 0 && <FButton size="sm" variant="outline" text="New" onClick={newWorkspace} />}
          </div>
          {workspaces.isPending && shown ? <Spinner /> : workspaces.isError && !workspaces.data ? (
            <ReadFailure title="This profile's workspaces could not be read" error={workspaces.error} retry={() => void workspaces.refetch()} />
          ) : wsList.length === 0 ? (
            <div className="centered">
              <strong>No workspaces yet</strong>
              <span className="muted">Create a workspace to start organizing.</span>
              <FButton variant="primary" text="Create Workspace" onClick={newWorkspace} />
            </div>
          ) : (
            <WorkspaceWheel workspaces={wsList} focusId={wsList[focusIndex]?.id ?? null} onFocus={setFocusId} onOpen={open}
              actions={(w) => [
                { label: 'Recover workspace', icon: 'restore', run: () => openRecoverWorkspace(w, (next) => (next ? open(next) : closeWorkspace())) },
                { label: 'Edit workspace', icon: 'pencil', run: () => editWorkspace(w) },
                { label: 'Delete workspace', icon: 'trash', run: () => deleteWorkspace(w), danger: true },
              ]} />
          )}
        </section>
      </div>
    </div>
  );
}
