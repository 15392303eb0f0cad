// What other folders may use of inspector. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { InspectorSections } from './InspectorSections';
export type { InspectorSection } from './InspectorSections';
export { ProfileSummary, localDate, useDashboardStats } from './ProfileSummary';
export { useMetadataAutoSave } from './useMetadataAutoSave';
