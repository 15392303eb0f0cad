// What other folders may use of popout. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { CanvasDropLayer, CloseCanvasQuestion, PopoutControlsBar, useCanvasIntake, useCloseButton, useFirstCloseFlush, usePopoutControls } from './PopoutControls';
