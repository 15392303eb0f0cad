// Pop-out viewer windows must not outlive the workspace they read.
import { logger } from '../libs/logger';
import { getAllWindows } from '../platform/window';

export async function closeAllPopouts(): Promise<void> {
  try {
    const windows = await getAllWindows();
    await Promise.all(windows.filter((w) => w.label !== 'main').map((w) => w.close().catch(() => undefined)));
  } catch (error) {
    logger.debug('[WORKSPACE] closing pop-outs failed:', error);
  }
}
