// What other folders may use of viewer. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.

export { ImageAdjustments } from './ImageAdjustments';
export { ImagePage, RETRY_LIMIT, imageRecordKey, imageUrls, retryDelay, withRetry } from './ImagePage';
export { PreviewOverlay } from './PreviewOverlay';
export { DEFAULT_ADJUSTMENTS, adjustmentFilter, adjustmentTransform } from './adjustments';
export type { ImageAdjustmentValues } from './adjustments';
export { closeFlushRegistry, contentListStore, viewingFileStore } from './contentList';
export { RESET_VIEW, setZoom, zoomAt, zoomBy } from './zoom';
export type { View } from './zoom';
