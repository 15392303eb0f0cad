// Every soft-deleted item of the workspace.
export function TrashPage() {
  return <div className="stack page-pad" data-testid="trash-page"><h1>Trash Bin</h1></div>;
}
