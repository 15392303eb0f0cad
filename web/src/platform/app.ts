import { pluginCall } from './plugin';

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

let info: Promise<AppInfo> | null = null;

function appInfo(): Promise<AppInfo> {
  if (!info) {
    info = pluginCall<AppInfo>('app/info', {});
    info.catch(() => {
      info = null;
    });
  }
  return info;
}

export const getName = async (): Promise<string> => (await appInfo()).name;
export const getVersion = async (): Promise<string> => (await appInfo()).version;
export const getIdentifier = async (): Promise<string> => (await appInfo()).identifier;
