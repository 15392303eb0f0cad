// What other folders may use of settings. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { openFeedbackForm, useFeedbackOffered } from './feedback/openFeedback';
export { openSettingsPage } from './openSettings';
