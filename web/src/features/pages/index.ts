// What other folders may use of pages. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { AllContentPage } from './AllContentPage';
export { openBulkRename } from './BulkRename';
export { TrashPage } from './TrashPage';
