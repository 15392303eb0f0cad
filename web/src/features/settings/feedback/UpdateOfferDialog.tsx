// The update offer behind the toast's "Update now": what will happen, the
// release notes, and the choice. "Later" (also Escape) puts the toast back.
import { useEffect, useId, useRef } from 'react';
import type { UpdateInfo } from '../../../libs/updater';
import { overlayStack } from '../../../stores/overlayStack';
import { FButton } from '../../../ui/controls';
import { trapTab } from './trapTab';
import './feedback.css';

export function UpdateOfferDialog({ update, onInstall, onLater }: { update: UpdateInfo; onInstall: () => void; onLater: () => void }) {
  const root = useRef<HTMLDivElement>(null);
  const install = useRef<HTMLButtonElement>(null);
  const decided = useRef(false);
  const notesId = useId();
  const laterRef = useRef(onLater);
  laterRef.current = onLater;

  useEffect(() => {
    install.current?.focus();
    // Closed any other way (Escape, the backdrop): as "Later".
    return () => {
      if (!decided.current) laterRef.current();
    };
  }, []);

  const choose = (run: () => void) => {
    decided.current = true;
    overlayStack.getState().pop();
    run();
  };

  return (
    <div ref={root} className="update-offer stack" data-testid="update-offer"
      onKeyDown={(e) => { if (e.key === 'Tab' && root.current) trapTab(e, root.current); }}>
      <h2 className="update-offer-title">Update v{update.version} available</h2>
      <p className="update-offer-text">
        {update.currentVersion ? `You have v${update.currentVersion}. ` : ''}
        Updating downloads v{update.version}, checks its signature, installs it and restarts lumora.
      </p>
      {update.notes ? (
        <div>
          <h3 className="update-offer-notes-title" id={notesId}>What's new</h3>
          <pre className="update-offer-notes">{update.notes}</pre>
        </div>
      ) : null}
      <div className="update-offer-buttons">
        <FButton size="sm" variant="outline" text="Later" onClick={() => choose(onLater)} />
        <FButton ref={install} size="sm" variant="primary" text="Update now" onClick={() => choose(onInstall)} />
      </div>
    </div>
  );
}
