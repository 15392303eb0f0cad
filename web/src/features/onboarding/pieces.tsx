// Pieces the onboarding steps share with the profile and workspace steps:
// the serif heading, the large button and the product mark.
import { createElement, useEffect, useState, type ButtonHTMLAttributes, type ReactNode } from 'react';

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

/** Whether the system asks for reduced motion; follows a change while mounted. */
export function useReducedMotion(): boolean {
  const media = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
  const [reduced, setReduced] = useState(() => media?.matches ?? false);
  useEffect(() => {
    if (!media) return undefined;
    const change = () => setReduced(media.matches);
    media.addEventListener('change', change);
    return () => media.removeEventListener('change', change);
  }, [media]);
  return reduced;
}
