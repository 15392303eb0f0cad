// Hover state with optional enter and leave delays.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';

export function useHoverIntent(enterDelay = 0, leaveDelay = 0) {
  const [isHovering, setHovering] = useState(false);
  const hovering = useRef(false);
  const enterTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const set = useCallback((value: boolean) => {
    hovering.current = value;
    setHovering(value);
  }, []);
  const cancelEnter = () => {
    if (enterTimer.current) clearTimeout(enterTimer.current);
    enterTimer.current = null;
  };
  const cancelLeave = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = null;
  };

  const onMouseEnter = useCallback(() => {
    cancelLeave();
    if (enterDelay <= 0) {
      set(true);
      return;
    }
    if (enterTimer.current || hovering.current) return;
    enterTimer.current = setTimeout(() => {
      enterTimer.current = null;
      set(true);
    }, enterDelay);
  }, [enterDelay, set]);

  const onMouseLeave = useCallback(
    (event?: MouseEvent) => {
      cancelEnter();
      const outOfDocument = event && (event.relatedTarget === null || event.target === document.documentElement);
      if (outOfDocument) {
        cancelLeave();
        set(false);
        return;
      }
      if (leaveDelay <= 0) {
        set(false);
        return;
      }
      if (leaveTimer.current) return;
      leaveTimer.current = setTimeout(() => {
        leaveTimer.current = null;
        set(false);
      }, leaveDelay);
    },
    [leaveDelay, set],
  );

  const onMouseMove = useCallback(() => {
    if (hovering.current) return;
    cancelLeave();
    cancelEnter();
    set(true);
  }, [set]);

  useEffect(() => () => {
    cancelEnter();
    cancelLeave();
  }, []);

  const handlers = useMemo(() => ({ onMouseEnter, onMouseLeave, onMouseMove }), [onMouseEnter, onMouseLeave, onMouseMove]);
  return { isHovering, setIsHovering: set, onMouseEnter, onMouseLeave, onMouseMove, handlers };
}
