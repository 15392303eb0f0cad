// What other folders may use of folder. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { FolderPage } from './FolderPage';
export { GridPage } from './GridPage';
export { parseCustomization, useDirectory, useGroupViewMode } from './menus';
export { parseDirectoryPreferences, useInlineSearch, usePageFilterSort, useSelectAllKeys } from './pageState';
export { addIdsToCanvas } from './toolbars';
