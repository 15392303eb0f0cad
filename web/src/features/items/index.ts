// What other folders may use of items. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { ItemThumb, LinkedReferences, labelOf, openItem } from './LinkedReferences';
export { useCrossRefItems, useDerivedFromSource, useGroupMembers, useMemberOfContainers, usePlacedInCanvases } from './linkedQueries';
