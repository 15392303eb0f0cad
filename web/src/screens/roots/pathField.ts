// A read-only path field keeps the end of a long path in view, also when the
// window narrows: the folder's own name tells one choice from another.
import { useLayoutEffect, useRef } from 'react';

export function usePathEndInView(value: string | null) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const toEnd = () => { el.scrollLeft = el.scrollWidth; };
    toEnd();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const watch = new ResizeObserver(toEnd);
    watch.observe(el);
    return () => watch.disconnect();
  }, [value]);
  return ref;
}
