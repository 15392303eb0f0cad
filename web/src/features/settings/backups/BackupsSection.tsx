/** "Backups & recovery", at the top of the diagnostics section. */
export function BackupsSection() {
  return null;
}
