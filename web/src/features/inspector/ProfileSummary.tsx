// Who is signed in and which workspace is open, with the workspace's counts.
import './inspector.css';
import { invokeLogged } from '../../libs/db/client';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { formatCount } from '../../libs/format';

export interface DashboardStats { images: number; canvases: number; tags: number; folders: number }

export function useDashboardStats(workspaceId: string | null | undefined) {
  const ws = workspaceId ?? '';
  return useDbQuery<DashboardStats>({
    queryKey: queryKeys.dashboardStats(ws),
    enabled: Boolean(ws),
    queryFn: async () => {
      const count = (kinds: string[], fileTypes?: string[]) =>
        invokeLogged<number>('db_count_by_workspace', fileTypes ? { workspaceId: ws, kinds, fileTypes } : { workspaceId: ws, kinds });
      const [images, canvases, tags, folders] = await Promise.all([count(['file'], ['image']), count(['file'], ['canvas']), count(['tag']), count(['directory'])]);
      return { images: Number(images) || 0, canvases: Number(canvases) || 0, tags: Number(tags) || 0, folders: Number(folders) || 0 };
    },
  });
}

/** The local date of a stored time stamp, or "N/A". */
export function localDate(stamp: unknown): string {
  if (typeof stamp !== 'string' || stamp === '') return 'N/A';
  const d = new Date(stamp);
  return Number.isNaN(d.getTime()) ? 'N/A' : d.toLocaleDateString();
}

function Row({ label, value }: { label: string; value: React.ReactNode }) {
  return (
    <div className="summary-row">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

export function ProfileSummary() {
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  const stats = useDashboardStats(workspace?.id);
  // Folders counted live; the workspace row's stored total only until then.
  const folders = stats.data?.folders ?? (Number(workspace?.directoryCount) || 0);
  const content = (stats.data?.images ?? 0) + (stats.data?.canvases ?? 0) + folders;
  return (
    <div className="profile-summary" data-testid="profile-summary">
      <div className="profile-summary-who">
        <span className="profile-summary-name">{user?.name || 'Anonymous User'}</span>
        <span className="profile-summary-handle">@{user?.username || 'anonymous'}</span>
      </div>
      <section aria-label="Profile">
        <h3 className="section-title">Profile</h3>
        <dl>
          {user?.description && <Row label="Description" value={user.description} />}
          <Row label="Profile created" value={localDate(user?.createdAt)} />
        </dl>
      </section>
      {workspace && (
        <section aria-label="Workspace">
          <h3 className="section-title">Workspace</h3>
          <dl>
            <Row label="Name" value={workspace.name} />
            <Row label="Root Path" value={<span className="profile-summary-path" title={workspace.rootPath}>{workspace.rootPath}</span>} />
            {workspace.description && <Row label="Description" value={workspace.description} />}
            <Row label="Created" value={localDate(workspace.createdAt)} />
            <Row label="Content" value={stats.data ? formatCount(content) : '…'} />
          </dl>
        </section>
      )}
    </div>
  );
}
