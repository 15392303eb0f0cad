// What other folders may use of canvas. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { CanvasEditor, CanvasRoute } from './CanvasRoute';
export { CanvasScreenshotOverlay } from './capture/ExportDialog';
export { flushCanvases } from './editor/writes';
export type { AnimatedTexture } from './render/animated';
export { LoadQueue } from './render/loadQueue';
export { loadAnimatedTexture, loadTexture } from './render/textures';
export { hasWebGL2 } from './render/webgl';
