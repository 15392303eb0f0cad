// The dashboard's small dialogs: release notes, the browser extension and help.
import { useEffect, useRef, type ReactNode } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';
import { openFeedbackForm, useFeedbackOffered } from '../settings';
import { openOutside, STORE_LINKS } from '../onboarding';
import { COMMUNITY, SUPPORT_EMAIL } from './links';
import { CURRENT_RELEASE, RELEASE_NOTES, releaseDate } from './releaseNotes';

const FIRST_FOCUS = 'button:not(:disabled), a[href], input:not(:disabled), [tabindex]:not([tabindex="-1"])';

/**
 * A dialog card's body: takes the focus on open, keeps Tab inside, gives the
 * focus back on close. Tab is caught on the dialog itself, not the document,
 * so a picker opened above it keeps its own keys.
 */
export function DashboardDialog({ testId, className, children }: { testId: string; className?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // A control drawn anew meanwhile (the hero turned compact) is found again by its key.
    const key = before?.closest<HTMLElement>('[data-focus-key]')?.dataset.focusKey;
    ref.current?.querySelector<HTMLElement>(FIRST_FOCUS)?.focus();
    return () => {
      if (before && before.isConnected) { before.focus(); return; }
      const again = key ? document.querySelector<HTMLElement>(`[data-focus-key="${CSS.escape(key)}"]`) : null;
      (again?.matches('button') ? again : again?.querySelector<HTMLElement>('button'))?.focus();
    };
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'Tab' || !ref.current) return;
    const list = [...ref.current.querySelectorAll<HTMLElement>(FIRST_FOCUS)].filter((el) => !el.closest('[data-testid="emoji-picker"]'));
    if (list.length === 0) return;
    const first = list[0]!;
    const last = list[list.length - 1]!;
    if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  };
  return <div ref={ref} className={`dashboard-dialog${className ? ' ' + className : ''}`} data-testid={testId} onKeyDown={onKeyDown}>{children}</div>;
}

export const closeDialog = (): void => { overlayStack.getState().pop(); };

/** A link that opens in the system browser (or mail program), never inside the window. */
function OutsideLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a className={className ?? 'dashboard-link'} href={href} target="_blank" rel="noreferrer noopener"
      onClick={(e) => { e.preventDefault(); openOutside(href); }}>{children}</a>
  );
}

export function ReleaseNotesDialog() {
  return (
    <DashboardDialog testId="release-notes-dialog" className="dashboard-dialog--notes">
      <h2 className="dashboard-dialog__title">What's new in lumora {CURRENT_RELEASE}</h2>
      <div className="release-notes" tabIndex={0} aria-label="Release notes">
        {RELEASE_NOTES.map((n) => (
          <article key={n.version} className="release-note" data-testid="release-note">
            <header className="release-note__head">
              <span className="release-note__version">{n.version}</span>
              <time className="release-note__date" dateTime={n.date}>{releaseDate(n.date)}</time>
            </header>
            <h3 className="release-note__title">{n.title}</h3>
            <ul className="release-note__list">{n.highlights.map((h) => <li key={h}>{h}</li>)}</ul>
          </article>
        ))}
      </div>
    </DashboardDialog>
  );
}

export function ExtensionDialog() {
  return (
    <DashboardDialog testId="extension-dialog">
      <h2 className="dashboard-dialog__title">lumora clipper</h2>
      <p className="dashboard-dialog__text">Save images from anywhere on the web straight into lumora — hover or right-click to clip, then sort into folders and tag as you go.</p>
      <div className="dashboard-dialog__links">
        {STORE_LINKS.map((s) => <OutsideLink key={s.name} href={s.url} className="fbutton fbutton-outline fbutton-sm">{s.name}</OutsideLink>)}
      </div>
    </DashboardDialog>
  );
}

export function HelpDialog() {
  const feedbackOffered = useFeedbackOffered();
  return (
    <DashboardDialog testId="help-dialog">
      <h2 className="dashboard-dialog__title">Need a hand?</h2>
      <p className="dashboard-dialog__text">{feedbackOffered ? 'Found a bug or have a feature idea? Send feedback right from the app, or reach out below.' : 'Found a bug or have a feature idea? Reach out below.'}</p>
      <div className="dashboard-dialog__links">
        {feedbackOffered && <FButton size="sm" variant="primary" text="Send feedback" onClick={() => { closeDialog(); openFeedbackForm(); }} />}
        <OutsideLink href={COMMUNITY.url} className="fbutton fbutton-outline fbutton-sm">{COMMUNITY.label}</OutsideLink>
      </div>
      <p className="dashboard-dialog__text">Or email <OutsideLink href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</OutsideLink></p>
    </DashboardDialog>
  );
}
