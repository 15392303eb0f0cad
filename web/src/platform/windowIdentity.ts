// Which window this page is: its label and the token the host gave it. Apart from
// window.ts so that the transport can name the window without importing the windows.
export const DEFAULT_LABEL = 'main';
const IDENTITY_KEY = 'lumora-window-identity';

interface Identity {
  label: string;
  token: string;
}

let remembered: Identity | null = null;

// The host opens each window on a page address holding its label and its
// window token. In-page navigation drops the query, so the pair is kept for
// the life of this window (session storage is per window, never shared).
function identity(): Identity | null {
  const query = new URLSearchParams(window.location.search);
  const token = query.get('windowToken');
  if (token) {
    const found = { label: query.get('label') || DEFAULT_LABEL, token };
    if (remembered?.token !== token) {
      remembered = found;
      try {
        window.sessionStorage.setItem(IDENTITY_KEY, JSON.stringify(found));
      } catch {
        // no session storage: this page load remembers it
      }
    }
    return found;
  }
  if (remembered) return remembered;
  try {
    const stored = JSON.parse(window.sessionStorage.getItem(IDENTITY_KEY) ?? 'null') as Partial<Identity> | null;
    if (stored && typeof stored.label === 'string' && typeof stored.token === 'string') {
      remembered = { label: stored.label, token: stored.token };
    }
  } catch {
    // unreadable: as if absent
  }
  return remembered;
}

/** The label the back end knows this window by; `?label=` on the page URL, else "main". */
export function windowLabel(): string {
  const known = identity();
  if (known) return known.label;
  const label = new URLSearchParams(window.location.search).get('label');
  return label ? label : DEFAULT_LABEL;
}

/** The token the host gave this window, sent with its calls; null in a browser tab. */
export function windowToken(): string | null {
  return identity()?.token ?? null;
}

/** Test hook: forgets the window's remembered label and token. */
export function forgetWindowIdentityForTests(): void {
  remembered = null;
  try {
    window.sessionStorage.removeItem(IDENTITY_KEY);
  } catch {
    // nothing stored
  }
}
