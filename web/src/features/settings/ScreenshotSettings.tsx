export function ScreenshotSettings() {
  return null;
}
