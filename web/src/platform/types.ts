/** Result of the `get_system_info` command. */
export interface SystemInfo {
  totalRamMb: number;
  freeRamMb: number;
  usedRamMb: number;
  appVersion: string;
}

export function isSystemInfo(value: unknown): value is SystemInfo {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.appVersion === 'string' &&
    typeof v.totalRamMb === 'number' &&
    typeof v.freeRamMb === 'number' &&
    typeof v.usedRamMb === 'number'
  );
}
