// What other folders may use of onboarding. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { STORE_LINKS, openOutside } from './storeLinks';
