// The section on its own in an overlay, opened by the window event
// "lumora:backups-section": the end-to-end tests drive it there until the
// diagnostics page renders it.
import { useEffect } from 'react';
import { overlayStack } from '../../../stores/overlayStack';
import { BackupsSection } from './BackupsSection';

export const STANDALONE_EVENT = 'lumora:backups-section';

export function useStandaloneBackupsSection(): void {
  useEffect(() => {
    const show = () => overlayStack.getState().push(<div className="backups-standalone"><BackupsSection /></div>);
    window.addEventListener(STANDALONE_EVENT, show);
    return () => window.removeEventListener(STANDALONE_EVENT, show);
  }, []);
}
