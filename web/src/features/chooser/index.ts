// What other folders may use of chooser. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { presentChooser } from './present';
