// The "Boot on Startup" switch: asks the system on mount (disabled until it
// answers, off when it cannot), flips at once on a toggle and back on failure.
import { useEffect, useState } from 'react';
import { logger } from '../../libs/logger';
import { disableAutostart, enableAutostart, isAutostartEnabled } from '../../platform/autostart';

export function useAutostart(): { enabled: boolean; pending: boolean; toggle: (on: boolean) => void } {
  const [enabled, setEnabled] = useState(false);
  const [pending, setPending] = useState(true);
  useEffect(() => {
    let live = true;
    isAutostartEnabled().then(
      (on) => { if (live) { setEnabled(on === true); setPending(false); } },
      (error: unknown) => {
        logger.warn('[Settings] Failed to read the start-up entry:', error);
        if (live) { setEnabled(false); setPending(false); }
      },
    );
    return () => { live = false; };
  }, []);
  const toggle = (on: boolean) => {
    setEnabled(on);
    (on ? enableAutostart() : disableAutostart()).catch((error: unknown) => {
      logger.error(`[Settings] Failed to ${on ? 'enable' : 'disable'} start on sign-in:`, error);
      setEnabled(!on);
    });
  };
  return { enabled, pending, toggle };
}
