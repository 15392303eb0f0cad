// Use of a workspace from another device: a warning when another device
// edited it last, and a stop when another device has it open right now.
import { useEffect, useRef } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, Tooltip } from '../../ui/controls';

export const PRESENCE_FRESH_MS = 60_000;

export interface Fingerprint { lastDeviceId?: string; lastDeviceHostname?: string; lastWriteAtMs?: number }
export interface Heartbeat { deviceId: string; hostname?: string; lastSeenMs: number }

const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;

/** "just now", minutes, hours, days, then the local date. */
export function relativeEdit(atMs: number, now = Date.now()): string {
  const age = now - atMs;
  if (age < 60_000) return 'just now';
  if (age < 3_600_000) return plural(Math.floor(age / 60_000), 'minute');
  if (age < 86_400_000) return plural(Math.floor(age / 3_600_000), 'hour');
  if (age < 7 * 86_400_000) return plural(Math.floor(age / 86_400_000), 'day');
  return new Date(atMs).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

/** "just now" under five seconds, seconds under a minute, else minutes. */
export function relativeSeen(atMs: number, now = Date.now()): string {
  const age = now - atMs;
  if (age < 5_000) return 'just now';
  if (age < 60_000) return plural(Math.floor(age / 1000), 'second');
  return plural(Math.floor(age / 60_000), 'minute');
}

const localTime = (ms: number) => new Date(ms).toLocaleString();

/** Resolves once with the answer; a dialog removed by other means gives `fallback`. */
function ask<T>(render: (answer: (value: T) => void) => React.ReactNode, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    let done = false;
    const answer = (value: T) => {
      if (done) return;
      done = true;
      resolve(value);
    };
    overlayStack.getState().push(<Answered onGone={() => answer(fallback)}>{render((v) => { answer(v); overlayStack.getState().pop(); })}</Answered>);
  });
}

function Answered({ onGone, children }: { onGone: () => void; children: React.ReactNode }) {
  const gone = useRef(onGone);
  useEffect(() => () => gone.current(), []);
  return <>{children}</>;
}

function CrossDeviceDialog({ hostname, atMs, nowMs, onContinue }: { hostname: string; atMs: number; nowMs: number; onContinue: () => void }) {
  return (
    <div className="stack dialog" data-testid="cross-device-dialog">
      <h2>Workspace last edited on {hostname}</h2>
      <Tooltip content={localTime(atMs)}><span className="muted" tabIndex={0}>{relativeEdit(atMs, nowMs)}</span></Tooltip>
      <p>You last worked on this workspace from {hostname}. Give cloud sync a moment to catch up before you start editing here, and try to keep one device open at a time. Backups run automatically, so you can recover if something goes wrong.</p>
      <div className="row dialog-actions"><FButton variant="primary" text="Continue" autoFocus onClick={onContinue} /></div>
    </div>
  );
}

function ConcurrentUseDialog({ hostname, seenMs, nowMs, onAnswer }: { hostname: string; seenMs: number; nowMs: number; onAnswer: (open: boolean) => void }) {
  // Neither the backdrop nor the close button dismisses this one: only its
  // buttons, and Escape as Cancel.
  const reply = (open: boolean) => {
    overlayStack.getState().setCloseGuard(null);
    onAnswer(open);
  };
  useEffect(() => {
    overlayStack.getState().setCloseGuard(() => false);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      reply(false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      overlayStack.getState().setCloseGuard(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="stack dialog" data-testid="concurrent-use-dialog">
      <h2>Workspace open on another device</h2>
      <Tooltip content={localTime(seenMs)}><span className="muted" tabIndex={0}>Last seen {relativeSeen(seenMs, nowMs)}</span></Tooltip>
      <p>{hostname} is using this workspace right now. Lumora doesn't sync workspaces across devices in real time, so editing on both at once can cause one device's changes to overwrite the other or leave the workspace unreadable. If you continue, we'll snapshot a backup first so you can recover.</p>
      <div className="row dialog-actions">
        <FButton variant="primary" text="Cancel" autoFocus onClick={() => reply(false)} />
        <FButton variant="danger" text="Open here anyway" onClick={() => reply(true)} />
      </div>
    </div>
  );
}

export const crossDeviceKey = (workspaceId: string, deviceId: string) => `${workspaceId}:${deviceId}`;

export async function checkPresence(o: { workspaceId: string; workspaceRoot: string; appVersion: string; appDataDir: string; now?: () => number }): Promise<'proceed' | 'cancel'> {
  const now = o.now ?? Date.now;
  const stamp = () => {
    invokeLogged('backup_stamp_fingerprint', { workspaceRoot: o.workspaceRoot, appVersion: o.appVersion })
      .catch((error: unknown) => logger.warn('[PRESENCE] stamp fingerprint failed:', error));
  };
  const devices = invokeLogged<Heartbeat[] | null>('backup_concurrent_devices', { workspaceRoot: o.workspaceRoot }).catch((error: unknown) => {
    logger.warn('[PRESENCE] concurrent-device probe failed:', error);
    return [] as Heartbeat[];
  });
  let fingerprint: Fingerprint | null;
  let deviceId: string;
  let others: Heartbeat[];
  try {
    [fingerprint, deviceId, others] = await Promise.all([
      invokeLogged<Fingerprint | null>('backup_read_fingerprint', { workspaceRoot: o.workspaceRoot }),
      invokeLogged<string>('backup_get_device_id', {}),
      devices.then((d) => (Array.isArray(d) ? d : [])),
    ]);
  } catch (error) {
    logger.warn('[PRESENCE] fingerprint/device probe failed:', error);
    return 'proceed';
  }
  const live = others.find((h) => h.deviceId !== deviceId && now() - h.lastSeenMs < PRESENCE_FRESH_MS);
  if (live) {
    const open = await ask<boolean>((answer) => <ConcurrentUseDialog hostname={live.hostname || 'Another device'} seenMs={live.lastSeenMs} nowMs={now()} onAnswer={answer} />, false);
    if (!open) return 'cancel';
    invokeLogged('backup_snapshot_workspace', { workspaceRoot: o.workspaceRoot, appDataDir: o.appDataDir, appVersion: o.appVersion })
      .catch((error: unknown) => logger.warn('[BACKUP] open-anyway pre-snapshot failed:', error));
    stamp();
    return 'proceed';
  }
  if (!fingerprint || !fingerprint.lastDeviceId || fingerprint.lastDeviceId === deviceId) {
    stamp();
    return 'proceed';
  }
  const key = crossDeviceKey(o.workspaceId, fingerprint.lastDeviceId);
  const dismissed = useAppStore.getState().getData<Record<string, boolean>>('dismissedCrossDeviceFor') ?? {};
  if (!dismissed[key]) {
    const host = fingerprint.lastDeviceHostname || 'another device';
    await ask<void>((answer) => <CrossDeviceDialog hostname={host} atMs={fingerprint!.lastWriteAtMs ?? now()} nowMs={now()} onContinue={() => answer()} />, undefined);
    const latest = useAppStore.getState().getData<Record<string, boolean>>('dismissedCrossDeviceFor') ?? {};
    useAppStore.getState().setData('dismissedCrossDeviceFor', { ...latest, [key]: true });
  }
  stamp();
  return 'proceed';
}
