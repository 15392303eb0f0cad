// What other folders may use of grid. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { ItemGrid } from './ItemGrid';
export type { ItemGridProps } from './ItemGrid';
export { randomOrderSignature, stableRandomOrder } from './gridCache';
export type { ResolveItems } from './resolver';
export { resolveGridItems, useGridData } from './useGridData';
export type { ContentFilter } from './useGridData';
