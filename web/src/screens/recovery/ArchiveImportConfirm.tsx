// "Import from JSON archive": what will be replaced, a warning when the
// archive came from another folder, and the folders it would add, each kept
// only while ticked (an archive may name any folder; the next index reads it).
import { useState } from 'react';
import type { Workspace } from '../../libs/schema';
import { folderBaseName } from '../../libs/roots';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';
import './recovery.css';

export function ArchiveImportConfirm({ workspace, sourcePath, origin, addedRoots = [], onConfirm }: {
  workspace: Workspace; sourcePath: string; origin: string | null; addedRoots?: string[];
  /** The added folders the user kept ticked. */
  onConfirm: (keptRoots: string[]) => void;
}) {
  const [kept, setKept] = useState<ReadonlySet<string>>(() => new Set(addedRoots));
  const toggle = (root: string, on: boolean) => setKept((was) => {
    const next = new Set(was);
    if (on) next.add(root); else next.delete(root);
    return next;
  });
  return (
    <div className="stack dialog" data-testid="archive-confirm">
      <h2>Import from JSON archive</h2>
      <p className="muted">Replace this workspace's database with the contents of a previously-exported NDJSON archive. The current database will be moved aside as a sibling .corrupt-pre-import-*.sqlite file so support can post-mortem it.</p>
      <span><span className="section-title">Workspace</span> {workspace.name}</span>
      <span><span className="section-title">Archive</span> <span title={sourcePath}>{folderBaseName(sourcePath)}</span></span>
      {origin && (
        <div role="alert" className="stack archive-origin-warning">
          <strong>This archive was exported from a different folder.</strong>
          <span>It came from {origin}, but "{workspace.name}" is rooted at {workspace.rootPath}. After import, this workspace's file paths won't match what's on disk here until it reconciles — most items will show up as missing. Continue only if that's what you intend.</span>
        </div>
      )}
      {addedRoots.length > 0 && (
        <div role="alert" className="stack" data-testid="archive-added-roots">
          <strong>{addedRoots.length === 1 ? 'This archive adds a folder to this workspace.' : `This archive adds ${addedRoots.length} folders to this workspace.`}</strong>
          <span>{addedRoots.length === 1 ? 'Keep it ticked to add it; the next index run will scan it.' : 'Keep ticked the ones to add; the next index run will scan them.'}</span>
          <ul className="archive-added-roots">
            {addedRoots.map((root) => (
              <li key={root} title={root}>
                <label className="archive-added-root">
                  <input type="checkbox" checked={kept.has(root)} onChange={(e) => toggle(root, e.target.checked)} />
                  <span>{root}</span>
                </label>
              </li>
            ))}
          </ul>
        </div>
      )}
      <p className="muted">After import, the workspace will reopen and reconcile against the files on disk. Items that exist in the archive but not on disk will be marked missing; items on disk not in the archive will be re-indexed.</p>
      <div className="row dialog-actions">
        <FButton variant="outline" text="Cancel" autoFocus onClick={() => overlayStack.getState().pop()} />
        <FButton variant="danger" text="Replace database" onClick={() => onConfirm(addedRoots.filter((r) => kept.has(r)))} />
      </div>
    </div>
  );
}
