// What other folders may use of smart-folders. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { SmartFoldersSection } from './SmartFoldersSection';
export { readStoredRules } from './rules';
export { shownResultCounts, useShownResultCount } from './shownCount';
