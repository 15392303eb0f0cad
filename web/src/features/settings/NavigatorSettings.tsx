export function NavigatorSettings() {
  return null;
}
