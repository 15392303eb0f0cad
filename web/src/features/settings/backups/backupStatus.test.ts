import { describe, expect, it } from 'vitest';
import type { BackupAttempt } from '../../../stores/backupActivityStore';
import {
  agoLabel, backupChip, cloudProviderName, cloudProviderOf, concurrentHosts, elapsedLabel, exportFileName, latestBackupText,
} from './backupStatus';

const NOW = 1_800_000_000_000;
const MIN = 60_000;
const HOUR = 60 * MIN;
const backup = (ageMs: number, bytes = 3_250_586) => ({
  backupPath: `/data/backups/${ageMs}`,
  manifest: { createdAtMs: NOW - ageMs, hostname: 'studio-pc', sourceDbByteSize: bytes, schemaVersion: 14, appVersion: '1.3.1' },
});
const failure = (ageMs: number, error = 'disk full'): BackupAttempt => ({ at: NOW - ageMs, outcome: 'failure', error });
const success = (ageMs: number): BackupAttempt => ({ at: NOW - ageMs, outcome: 'success' });

describe('the backup chip', () => {
  it.each<[string, ReturnType<typeof backup> | undefined, BackupAttempt | null, string, string]>([
    ['no backup, no attempt', undefined, null, 'No backups yet', 'neutral'],
    ['no backup, a success recorded', undefined, success(MIN), 'No backups yet', 'neutral'],
    ['a fresh backup', backup(10 * MIN), null, 'Healthy', 'success'],
    ['a backup exactly an hour old', backup(HOUR), null, 'Healthy', 'success'],
    ['a backup just over an hour old', backup(HOUR + 1), null, 'Stale > 1h', 'warning'],
    ['a failure and no backup', undefined, failure(5 * MIN), 'Failed 5 min ago', 'error'],
    ['a failure after the newest backup', backup(30 * MIN), failure(10 * MIN), 'Failed 10 min ago', 'error'],
    ['a failure at the same moment as the backup', backup(10 * MIN), failure(10 * MIN), 'Failed 10 min ago', 'error'],
    ['a backup newer than the failure', backup(5 * MIN), failure(20 * MIN), 'Healthy', 'success'],
    ['a stale backup still newer than the failure', backup(2 * HOUR), failure(3 * HOUR), 'Stale > 1h', 'warning'],
    ['a failure beats staleness', backup(2 * HOUR), failure(30 * 1000), 'Failed just now', 'error'],
    ['a success after a stale backup', backup(2 * HOUR), success(MIN), 'Stale > 1h', 'warning'],
  ])('%s', (_, newest, attempt, label, tone) => {
    expect(backupChip(newest, attempt, NOW)).toEqual({ label, tone });
  });

  it('gives the row the same precedence: failure, newest backup, none, no workspace', () => {
    expect(latestBackupText(true, backup(30 * MIN), failure(MIN), NOW)).toBe('Failed 1 min ago — disk full');
    const newest = latestBackupText(true, backup(5 * MIN), failure(20 * MIN), NOW);
    expect(newest).toBe(`${new Date(NOW - 5 * MIN).toLocaleString()} · ${(3.1).toLocaleString(undefined, { minimumFractionDigits: 1 })} MB · studio-pc`);
    expect(latestBackupText(true, undefined, null, NOW)).toBe('No backups have been taken for this workspace yet. They run automatically every ~15 minutes or 500 mutations while it is open.');
    expect(latestBackupText(false, backup(MIN), failure(0), NOW)).toBe('Open a workspace to see its backup status.');
  });
});

describe('relative times', () => {
  it.each([
    [-5000, 'just now'], [59_999, 'just now'], [MIN, '1 min ago'], [59 * MIN + 59_000, '59 min ago'],
    [HOUR, '1 hr ago'], [23 * HOUR + 59 * MIN, '23 hr ago'], [24 * HOUR, '1 day ago'], [49 * HOUR, '2 days ago'],
  ])('%i ms ago reads %s', (age, text) => {
    expect(agoLabel(NOW - age, NOW)).toBe(text);
  });

  it.each([
    [0, '0s ago'], [59_900, '59s ago'], [61_000, '1m 1s ago'], [HOUR - 1000, '59m 59s ago'], [HOUR + 2 * MIN + 5000, '1h 2m ago'],
  ])('a snapshot running %i ms reads %s', (elapsed, text) => {
    expect(elapsedLabel(NOW - elapsed, NOW)).toBe(text);
  });
});

describe('cloud-sync providers', () => {
  it.each<[string, string | null]>([
    ['/home/ana/Dropbox/Refs', 'Dropbox'],
    ['/home/ana/Dropbox (Personal)/Refs', 'Dropbox'],
    ['C:\\Users\\ana\\Google Drive\\Refs', 'Google Drive'],
    ['/home/ana/GoogleDrive/art', 'Google Drive'],
    ['C:\\Users\\ana\\OneDrive - Studio\\Refs', 'OneDrive'],
    ['/Users/ana/Library/Mobile Documents/com~apple~CloudDocs/Refs', 'iCloud'],
    ['/Users/ana/iCloud Drive/Refs', 'iCloud'],
    ['/home/ana/pCloudDrive/Refs', 'pCloud'],
    ['/home/ana/MEGA/Refs', 'Mega'],
    ['/home/ana/mega-stuff/Refs', 'Mega'],
    ['/home/ana/Mega Sync/Refs', 'Mega'],
    ['/home/ana/MEGAsync Downloads', 'Mega'],
    ['/home/ana/my meganz files', 'Mega'],
    ['/home/ana/megaphone/Refs', null],
    ['/home/ana/Box/Refs', 'Box'],
    ['/home/ana/Box Sync/Refs', 'Box'],
    ['/home/ana/BoxDrive-ana/Refs', 'Box'],
    ['/home/ana/boxes/Refs', null],
    ['/home/ana/Sync/Refs', 'Sync.com'],
    ['/home/ana/Syncthing/Refs', null],
    ['/home/ana/Pictures/Refs', null],
    // The first matching segment wins, in path order.
    ['/mnt/Box/Dropbox/Refs', 'Box'],
  ])('%s', (path, name) => {
    expect(cloudProviderOf(path)?.name ?? null).toBe(name);
  });

  it('names an unknown provider generically', () => {
    expect(cloudProviderName(null)).toBe('a cloud-sync folder');
    expect(cloudProviderName('oneDrive')).toBe('OneDrive');
  });
});

describe('other devices', () => {
  it.each([[59_000, ['laptop']], [61_000, []], [60_000, []]])('a heartbeat %i ms old counts: %j', (age, hosts) => {
    expect(concurrentHosts([{ deviceId: 'd2', hostname: 'laptop', lastSeenMs: NOW - age }], NOW)).toEqual(hosts);
  });

  it('joins the fresh hosts and falls back to the device id', () => {
    expect(concurrentHosts([
      { deviceId: 'd2', hostname: 'laptop', lastSeenMs: NOW - 1000 },
      { deviceId: 'd3', hostname: 'old', lastSeenMs: NOW - 5 * MIN },
      { deviceId: 'd4', lastSeenMs: NOW },
    ], NOW)).toEqual(['laptop', 'd4']);
  });
});

describe('the export file name', () => {
  it('keeps letters, digits, "_" and "-" and makes the time safe', () => {
    expect(exportFileName('My Studio: 2026/refs', new Date(Date.UTC(2026, 11, 19, 20, 5, 7, 123))))
      .toBe('lumora-export-My_Studio_2026_refs-2026-12-19T20-05-07-123Z.zip');
    expect(exportFileName('../../etc', new Date(0))).toBe('lumora-export-_etc-1970-01-01T00-00-00-000Z.zip');
  });
});
