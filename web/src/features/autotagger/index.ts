// What other folders may use of autotagger. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { AiPage } from './AiPage';
export { AiNewBadge, openStopTaggingDialog } from './StopTaggingDialog';
