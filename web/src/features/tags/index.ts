// What other folders may use of tags. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { InferredSuggestions, hasSuggestions, searchableLines, suggestionLists } from './InferredSuggestions';
export type { InferredSuggestionsProps } from './InferredSuggestions';
export { TagChip, TagEditor, useTagMacros } from './TagEditor';
export { useQuickCreateTag } from './quickCreate';
export { TAG_NAME_MAX, sanitizeTagName, segmentsFromTagIdJson, segmentsFromText, segmentsToTagIdJson, segmentsToText, tagName, tagSegments, typedTagText } from './tagNames';
export type { ContentSegment, TagMacro } from './tagNames';
