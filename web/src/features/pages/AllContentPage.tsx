// Every live item of the workspace as one grid.
export function AllContentPage() {
  return <div className="stack page-pad" data-testid="all-content-page"><h1>All Content</h1></div>;
}
