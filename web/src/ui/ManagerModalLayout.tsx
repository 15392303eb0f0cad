// The frame of the library managers: a wide modal with a titled navigation
// column and a content area that cross-fades when the page changes.
import type { ReactNode } from 'react';

export interface ManagerModalLayoutProps {
  title: ReactNode;
  nav: ReactNode;
  /** A new key cross-fades the content in. */
  pageKey: string;
  children: ReactNode;
}

export function ManagerModalLayout({ title, nav, pageKey, children }: ManagerModalLayoutProps) {
  return (
    <div className="manager-modal" data-testid="manager-modal">
      <nav className="manager-modal-nav" aria-label={typeof title === 'string' ? title : undefined}>
        <h2 className="manager-modal-title">{title}</h2>
        {nav}
      </nav>
      <div className="manager-modal-content">
        <div key={pageKey} className="manager-modal-page" data-page={pageKey}>{children}</div>
      </div>
    </div>
  );
}
