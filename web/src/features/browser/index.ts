// What other folders may use of browser. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { WorkspaceIcon, useWorkspaceIcon } from './WorkspaceIcon';
export type { WorkspaceIconConfig } from './WorkspaceIcon';
