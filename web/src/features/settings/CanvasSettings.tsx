export function CanvasSettings() {
  return null;
}
