// The text "Copy system info" puts on the clipboard and "Report bug" sends along.
import { invokeLogged } from '../../../libs/db/client';
import { getDbNative } from '../../../libs/db/facade';
import { userStore } from '../../../stores/userStore';
import { osFacts, type OsFacts } from './hostInfo';
import { num } from './templates';

export interface SystemFacts {
  appVersion: string;
  os: OsFacts;
  usedRamMb: number;
  totalRamMb: number;
  freeRamMb: number;
  workspaces: number;
  files: number;
  logDir: string | null;
}

export function systemInfoText(f: SystemFacts, locale?: string): string {
  const lines = [
    `lumora ${f.appVersion}`,
    `OS: ${f.os.platform} ${f.os.version} (${f.os.arch})`,
    `RAM: ${num(f.usedRamMb, locale)} / ${num(f.totalRamMb, locale)} MB used (${num(f.freeRamMb, locale)} MB free)`,
    `Workspaces: ${num(f.workspaces, locale)}`,
    `Total files: ${num(f.files, locale)}`,
  ];
  if (f.logDir) lines.push(`Logs: ${f.logDir}`);
  return lines.join('\n');
}

/** The feedback form's message for "Report bug"; the system info is fenced when there is one. */
export function bugReportMessage(info: string | null): string {
  const ask = 'What happened?';
  return info ? `${ask}\n\n---\n\`\`\`\n${info}\n\`\`\`` : ask;
}

interface MemoryAnswer { totalRamMb?: number; freeRamMb?: number; usedRamMb?: number; appVersion?: string }

/** Reads every fact; a failed workspace read leaves both counts 0. Rejects when memory or the system cannot be read. */
export async function readSystemFacts(logDir: string | null): Promise<SystemFacts> {
  const [memory, os] = await Promise.all([invokeLogged<MemoryAnswer>('get_system_info', {}), osFacts()]);
  let workspaces = 0;
  let files = 0;
  try {
    const db = await getDbNative();
    const userId = userStore.getState().user?.id;
    const list = await db.get.many.workspace(userId ? { userId } : {});
    workspaces = list.length;
    files = list.reduce((sum, w) => sum + (typeof w.fileCount === 'number' ? w.fileCount : 0), 0);
  } catch {
    workspaces = 0;
    files = 0;
  }
  return {
    appVersion: memory?.appVersion ?? '',
    os,
    usedRamMb: memory?.usedRamMb ?? 0,
    totalRamMb: memory?.totalRamMb ?? 0,
    freeRamMb: memory?.freeRamMb ?? 0,
    workspaces,
    files,
    logDir,
  };
}
