/** The import section's library importers (boards, other libraries, backup files). */
export function LibraryImportRows() {
  return null;
}
