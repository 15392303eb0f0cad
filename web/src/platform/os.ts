import { pluginCall } from './plugin';

export interface OsInfo {
  arch: string;
  family: string;
  platform: string;
  type: string;
  version: string;
  exeExtension: string;
  /** BCP 47 tag ("en-GB"), or null when the system names none. */
  locale: string | null;
}

let facts: Promise<OsInfo> | null = null;

function osInfo(): Promise<OsInfo> {
  if (!facts) {
    facts = pluginCall<OsInfo>('os/info', {});
    facts.catch(() => {
      facts = null;
    });
  }
  return facts;
}

export const arch = async (): Promise<string> => (await osInfo()).arch;
export const family = async (): Promise<string> => (await osInfo()).family;
export const platform = async (): Promise<string> => (await osInfo()).platform;
export const type = async (): Promise<string> => (await osInfo()).type;
export const version = async (): Promise<string> => (await osInfo()).version;
export const exeExtension = async (): Promise<string> => (await osInfo()).exeExtension;
export const locale = async (): Promise<string | null> => (await osInfo()).locale;
