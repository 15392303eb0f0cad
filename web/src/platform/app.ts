import { pluginCall } from './plugin';

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  /** The build names an update feed / a feedback address; without one the service is not offered. */
  updates?: boolean;
  feedback?: boolean;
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
/** Asked afresh each time; an unanswered question offers neither. */
export async function servicesOffered(): Promise<{ updates: boolean; feedback: boolean }> {
  try {
    const i = await pluginCall<AppInfo>('app/info', {});
    return { updates: i?.updates === true, feedback: i?.feedback === true };
  } catch {
    return { updates: false, feedback: false };
  }
}
