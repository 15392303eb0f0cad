// What other folders may use of graph. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { GraphRoute } from './GraphRoute';
