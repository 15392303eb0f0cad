// What other folders may use of search. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.

export { SearchColorButton, SearchFilterBar, popupPoint } from './SearchFilterBar';
export type { SearchFilterBarHandle } from './SearchFilterBar';
export { SearchInput, SearchResultCount } from './SearchInput';
export type { SearchInputHandle } from './SearchInput';
export { MEANING_UNAVAILABLE, overlayRequest } from './SearchOverlay';
export { SEMANTIC_SMART_FOLDER_CAP, meaningInstalled, orderBySemanticRank, useSemanticAvailability, useSemanticSearch } from './semantic';
export { NEAR_DUPLICATE_BITS, phashBitDistance, similarTile } from './similar';
