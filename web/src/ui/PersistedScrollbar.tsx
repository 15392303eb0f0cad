// A scroll area that remembers its offset per workspace and key, and hands
// its viewport to content that virtualises itself.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useAppStore } from '../stores/appStore';
import { workspaceStore } from '../stores/workspaceStore';
import { ScrollArea, type ScrollAreaProps } from './ScrollArea';

export const scrollStoreKey = (workspaceId: string | undefined, scrollKey: string): string => `scroll-${workspaceId || 'global'}-${scrollKey}`;

interface Props {
  scrollKey: string;
  className?: string;
  ariaLabel?: string;
  onViewport?: (el: HTMLElement | null) => void;
  onKeyDownCapture?: (e: React.KeyboardEvent) => void;
  onWheelCapture?: (e: React.WheelEvent) => void;
  /** The scroll area's own options (its scrollbars' behaviour). */
  options?: ScrollAreaProps['options'];
  children: ReactNode;
}

export function PersistedScrollbar({ scrollKey, className, ariaLabel, onViewport, onKeyDownCapture, onWheelCapture, options, children }: Props) {
  const workspaceId = workspaceStore((s) => s.workspace?.id);
  const key = scrollStoreKey(workspaceId, scrollKey);
  const [viewport, setViewport] = useState<HTMLElement | null>(null);
  const [hidden, setHidden] = useState(() => (useAppStore.getState().data[key] as number | undefined ?? 0) > 0);
  const last = useRef(0);

  useEffect(() => {
    onViewport?.(viewport);
  }, [viewport, onViewport]);

  // Restore: keep applying the stored offset while the content grows, until it is reached
  // or the user reaches the bottom; the content stays invisible until then.
  useEffect(() => {
    if (!viewport) return;
    const target = Number(useAppStore.getState().data[key] ?? 0);
    if (!(target > 0)) { setHidden(false); return; }
    setHidden(true);
    let done = false;
    const apply = () => {
      if (done) return;
      viewport.scrollTop = target;
      const atBottom = viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 1;
      if (Math.abs(viewport.scrollTop - target) < 2 || (atBottom && viewport.scrollHeight > viewport.clientHeight)) {
        done = true;
        setHidden(false);
      }
    };
    apply();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(apply);
    if (viewport.firstElementChild) observer?.observe(viewport.firstElementChild);
    const giveUp = setTimeout(() => { done = true; setHidden(false); }, 3000);
    return () => { observer?.disconnect(); clearTimeout(giveUp); };
  }, [viewport, key]);

  useEffect(() => {
    if (!viewport) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onScroll = () => {
      last.current = viewport.scrollTop;
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        useAppStore.getState().setData(key, Math.round(last.current));
      }, 250);
    };
    viewport.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      viewport.removeEventListener('scroll', onScroll);
      if (timer) clearTimeout(timer);
      if (last.current > 0) useAppStore.getState().setData(key, Math.round(last.current));
    };
  }, [viewport, key]);

  return (
    <ScrollArea
      options={options}
      className={`persisted-scroll${hidden ? ' persisted-scroll-hidden' : ''}${className ? ' ' + className : ''}`}
      events={{
        initialized: (instance) => {
          const el = instance.elements().viewport;
          el.tabIndex = 0;
          if (ariaLabel) el.setAttribute('aria-label', ariaLabel);
          setViewport(el);
        },
        destroyed: () => setViewport(null),
      }}
      onKeyDownCapture={onKeyDownCapture}
      onWheelCapture={onWheelCapture}
    >
      {children}
    </ScrollArea>
  );
}
