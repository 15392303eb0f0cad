/** The diagnostics section's content. */
export function DiagnosticsSection() {
  return null;
}
