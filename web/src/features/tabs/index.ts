// What other folders may use of tabs. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { TabBar } from './TabBar';
export { useLastRouteRestore, useTabTracker } from './useTabTracker';
