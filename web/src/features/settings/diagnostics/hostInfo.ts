// Facts about lumora and the machine from the application and operating-system plug-ins.
import * as app from '../../../platform/app';
import * as os from '../../../platform/os';

export const appVersion = (): Promise<string> => app.getVersion();

export interface OsFacts { platform: string; version: string; arch: string }

export async function osFacts(): Promise<OsFacts> {
  const [platform, version, arch] = await Promise.all([os.platform(), os.version().catch(() => ''), os.arch()]);
  return { platform, version, arch };
}
