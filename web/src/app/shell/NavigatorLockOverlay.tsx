// While a rename or move holds navigation: nothing below can be clicked or typed into.
import { useEffect } from 'react';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { Spinner } from '../../ui/controls';

export function NavigatorLockOverlay() {
  const locked = navigatorLockGuard((s) => s.isLocked);
  useEffect(() => {
    if (!locked) return;
    (document.activeElement as HTMLElement | null)?.blur?.();
    const swallow = (e: Event) => { e.preventDefault(); e.stopPropagation(); };
    const kinds = ['keydown', 'keyup', 'keypress'] as const;
    for (const k of kinds) window.addEventListener(k, swallow, true);
    return () => { for (const k of kinds) window.removeEventListener(k, swallow, true); };
  }, [locked]);
  if (!locked) return null;
  const swallow = (e: React.SyntheticEvent) => { e.preventDefault(); e.stopPropagation(); };
  return (
    <div className="navigator-lock" data-testid="navigator-lock" onClick={swallow} onPointerDown={swallow} onWheel={(e) => e.stopPropagation()}>
      <Spinner size="sm" label="Working" />
    </div>
  );
}
