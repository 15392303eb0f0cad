export function GridSettings() {
  return null;
}
