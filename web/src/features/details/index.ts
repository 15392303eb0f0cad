// What other folders may use of details. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { BulkSection, DetailsTextField, FlagToggle } from './BulkEditorPanel';
export { EmojiPickerPopup } from './appearance';
export { BULK_FIELDS, FAVOURITE_TIPS, NSFW_TIPS, mergeTagIdLists, plural, toggleNext, toggleShown } from './bulkModel';
export type { BulkField, ContentTagsMode, FieldStates } from './bulkModel';
