// The notice after a database was replaced by one of its snapshots: what
// happened (the user's own restore, or damage found at an open) and to which
// database.
export interface RestoreReportLike {
  manifest?: { createdAtMs?: number };
  corruptDbMovedTo?: string | null;
  cause?: string;
}

const baseName = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function restoreNoticeText(report: RestoreReportLike, database: 'workspace' | 'profile', when: (ms: number) => string): string {
  const at = report.manifest?.createdAtMs;
  const taken = `backup taken ${at ? when(at) : 'earlier'}`;
  if (report.cause !== 'damaged') return `Restored from ${taken}. Changes made after that backup are not included.`;
  const what = database === 'profile' ? 'Your profile database (save.sqlite) was damaged' : 'This workspace’s database was damaged';
  const kept = report.corruptDbMovedTo ? ` The damaged file was kept as ${baseName(report.corruptDbMovedTo)}.` : '';
  return `${what}, so it was recovered from ${taken}. Changes made after that backup may be missing.${kept}`;
}
