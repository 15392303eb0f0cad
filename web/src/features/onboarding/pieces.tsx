// Pieces the onboarding steps share with the profile and workspace steps:
// the serif heading, the large button and the product mark.
import { createElement, useSyncExternalStore, type ButtonHTMLAttributes, type ReactNode } from 'react';

export function SerifHeading({ level = 1, className, children }: { level?: 1 | 2 | 3; className?: string; children: ReactNode }) {
  return createElement(`h${level}`, { className: `onb-heading onb-heading--${level}${className ? ' ' + className : ''}` }, children);
}

export interface LargeButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary';
}

export function LargeButton({ variant = 'primary', type = 'button', className, ...rest }: LargeButtonProps) {
  return <button type={type} className={`onb-button onb-button--${variant}${className ? ' ' + className : ''}`} {...rest} />;
}

export function ProductMark({ size = 48 }: { size?: number }) {
  return (
    <span className="onb-mark" aria-hidden="true" style={{ width: size, height: size, fontSize: size * 0.5 }}>
      l<span className="onb-mark__dot">.</span>
    </span>
  );
}

const QUERY = '(prefers-reduced-motion: reduce)';
const query = (): MediaQueryList | null => (typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null);

function subscribe(change: () => void): () => void {
  const media = query();
  media?.addEventListener('change', change);
  return () => media?.removeEventListener('change', change);
}

/** Whether the system asks for reduced motion; follows a change while mounted. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, () => query()?.matches ?? false, () => false);
}
