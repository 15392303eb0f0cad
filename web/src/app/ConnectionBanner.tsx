// The one notice of a lost back end. In a browser tab the server runs on its
// own and prints a fresh address when started again; in the window it is
// reached again on its own.
import { useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { connectionState, onConnectionChange } from '../platform/connection';
import { windowToken } from '../platform/window';

export const STOPPED_TEXT = 'lumora has stopped. Start it again and open the address it prints.';
export const RECONNECTING_TEXT = 'Reconnecting to lumora…';

export function ConnectionBanner() {
  const qc = useQueryClient();
  const [state, setState] = useState(connectionState);
  useEffect(() => onConnectionChange((next) => {
    setState(next);
    // What failed while it was gone is read again; nothing else waits for it.
    if (next === 'up') void qc.invalidateQueries();
  }), [qc]);
  if (state === 'up') return null;
  return (
    <div className="connection-banner" role="alert" data-testid="connection-banner">
      {windowToken() === null ? STOPPED_TEXT : RECONNECTING_TEXT}
    </div>
  );
}
