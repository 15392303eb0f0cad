// Import: the default import folder, what drops and pastes do, metadata read
// at import, the metadata re-scan and the library importers.
import { rootLabel } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { saveWorkspace } from '../../libs/useFolderSettings';
import { useContentRoots } from '../../libs/useContentRoots';
import { logger } from '../../libs/logger';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, Spinner, Tooltip } from '../../ui/controls';
import { openConfirmDialog } from '../../ui/ConfirmDialog';
import { SettingsRow, SettingsSection } from '../../ui/Settings';
import { toast } from '../../ui/toast';
import { openFolderPicker } from '../../shared/pickers/FolderPicker';
import { useDefaultImportFolderLabel } from '../intake';
import { LibraryImportRows } from './import/LibraryImportRows';
import { usePreferences } from './preferences';
import { rescanMetadata, rescanStore } from './rescan';
import { PrefSwitchRow } from './rows';

async function setDefaultImportFolder(id: string | null): Promise<void> {
  const ws = workspaceStore.getState().workspace;
  if (!ws) return;
  const next: Workspace = { ...ws, defaultImportFolderId: id };
  workspaceStore.getState().setWorkspace(next);
  try {
    await saveWorkspace(next);
  } catch (error) {
    logger.error('[Settings] Failed to save the default import folder:', error);
    toast.error('Failed to save the default import folder');
    if (workspaceStore.getState().workspace === next) workspaceStore.getState().setWorkspace(ws);
  }
}

function DefaultFolderRow() {
  const workspace = workspaceStore((s) => s.workspace);
  const roots = useContentRoots();
  const folder = useDefaultImportFolderLabel();
  const id = workspace?.defaultImportFolderId ?? null;
  const root = id ? roots.find((r) => r.id === id) : undefined;
  const current = folder
    ? { name: folder.name, path: folder.path }
    : root && root !== roots[0]
      ? { name: rootLabel(root, roots), path: root.path }
      : { name: 'Library root', path: roots[0]?.path ?? '' };
  const change = () => openFolderPicker({
    title: 'Select default import folder',
    allowRoot: true,
    initialSelectedId: folder?.id ?? null,
    onSelect: (picked, rootId) => {
      if (picked) void setDefaultImportFolder(picked.id);
      else void setDefaultImportFolder(rootId === roots[0]?.id ? null : rootId);
    },
  });
  return (
    <SettingsRow label="Default Import Folder" description="Where images are saved when added to a canvas. Defaults to your primary library root." controlWraps
      control={<FButton size="sm" variant="outline" text="Change" aria-label="Change the default import folder" disabled={!workspace} onClick={change} />}>
      <div className="settings-current" data-testid="default-import-folder">
        <span className="settings-current-name">{current.name}</span>
        {current.path && <span className="settings-path" title={current.path}>{current.path}</span>}
      </div>
    </SettingsRow>
  );
}

function RescanRow() {
  const prefs = usePreferences();
  const workspace = workspaceStore((s) => s.workspace);
  const pipeline = workspaceStore((s) => s.pipelineActive);
  const running = rescanStore((s) => s.running);
  const anyOption = (prefs?.metadataAutoImport ?? true) || (prefs?.metadataAutoImportSidecar ?? true);
  const why = !workspace ? 'Open a workspace to re-scan' : !anyOption ? 'Enable at least one metadata option to re-scan' : null;
  const disabled = why !== null || pipeline || running;
  const confirm = () => openConfirmDialog({
    title: 'Re-scan metadata for all images?',
    description: (
      <>
        <p>This will scan every image in this workspace and apply any embedded tags or metadata. New tags will be added to your tag tree.</p>
        <p>Existing fields (rating, description, creator) will NOT be overwritten.</p>
        <p>For large workspaces this may take a while, and the workspace will be blocked until it finishes.</p>
      </>
    ),
    confirmLabel: 'Re-scan',
    onConfirm: () => { void rescanMetadata(); },
  });
  const button = (
    <FButton size="sm" variant="outline" disabled={disabled} aria-busy={running || undefined} onClick={confirm}>
      {running ? <><Spinner size="sm" label="Rescanning" /> Rescanning...</> : 'Re-scan'}
    </FButton>
  );
  return (
    <SettingsRow label="Re-scan metadata for all images" description="Read embedded tags, ratings, descriptions and creators of every image again."
      control={why ? <Tooltip content={why}><span className="settings-tooltip-anchor" tabIndex={0} aria-label={why}>{button}</span></Tooltip> : button} />
  );
}

export function ImportSettings() {
  return (
    <>
      <SettingsSection title="Default Import">
        <DefaultFolderRow />
        <PrefSwitchRow pref="autoImportToFolder" label="Auto Import to Current Folder" absent={false}
          description="When dragging or pasting images on a folder page, import directly without the staging overlay." />
        <PrefSwitchRow pref="autoImportToCanvas" label="Auto Import to Canvas" absent={false}
          description="When dragging or pasting images on a canvas, import to the default folder and add to the canvas automatically." />
      </SettingsSection>
      <SettingsSection title="Metadata">
        <PrefSwitchRow pref="metadataAutoImport" label="Auto-import tags from file metadata" absent
          description="Add the keywords embedded in a file as tags when it is imported." />
        <PrefSwitchRow pref="metadataAutoImportSidecar" label="Auto-import rating / description / creator" absent
          description="Read ratings, descriptions and creators from embedded metadata and sidecar files when a file is imported." />
        <RescanRow />
      </SettingsSection>
      <LibraryImportRows />
    </>
  );
}
