import { describe, expect, it } from 'vitest';
import {
  DEFAULT_PROGRESS, EtaTracker, MetadataToastGate, cardText, diskModeText, frontendCardText, metadataSummary, readProgress, sameProgress,
  type PipelineProgress,
} from './pipelineProgress';

const rec = (over: Partial<PipelineProgress>): PipelineProgress => ({ ...DEFAULT_PROGRESS, ...over });

describe('card text', () => {
  it.each([
    ['before the first record', null, 0, 'Preparing', ['Preparing...']],
    ['idle', rec({}), 0, 'Preparing workspace', ['Preparing...']],
    ['idle with extension imports', rec({}), 1, 'Saving from extension', ['└ 1 image queued for download']],
    ['idle with several imports', rec({}), 3, 'Saving from extension', ['└ 3 images queued for download']],
    ['scanning', rec({ phase: 'scanning', scanned: 1234, inserted: 0 }), 0, 'Indexing workspace', ['└ 1,234 files scanned']],
    ['scanning with inserts', rec({ phase: 'scanning', scanned: 5, inserted: 2 }), 0, 'Indexing workspace', ['└ 5 files scanned', '└ 2 added to database']],
    ['reconciling', rec({ phase: 'reconciling', inserted: 7 }), 0, 'Syncing with disk', ['└ 7 added to database']],
    ['reconciling, nothing added', rec({ phase: 'reconciling' }), 2, 'Syncing with disk', ['└ 2 images queued for download']],
    ['thumbs', rec({ phase: 'thumbs', thumbsDone: 10, thumbsTotal: 40 }), 0, 'Generating thumbnails', ['└ 10 of ~40 thumbnails processed']],
    ['thumbs without total', rec({ phase: 'thumbs', thumbsDone: 10 }), 0, 'Generating thumbnails', ['└ 10 thumbnails processed']],
    ['rescan', rec({ phase: 'rescan', thumbsDone: 3, thumbsTotal: 9 }), 0, 'Rescanning metadata', ['└ 3 of ~9 images rescanned']],
    ['migrating', rec({ phase: 'migrating' }), 0, 'Migrating workspace', ['Preparing...']],
    ['done', rec({ phase: 'done' }), 0, 'Finalizing', ['Preparing...']],
  ])('%s', (_name, p, queued, title, lines) => {
    const t = cardText(p, queued);
    expect(t.title).toBe(title);
    expect(t.lines).toEqual(lines);
  });

  it('fills the bar from the thumbnail counts and shows the estimate only with a total', () => {
    expect(cardText(rec({ phase: 'thumbs', thumbsDone: 25, thumbsTotal: 100 }), 0)).toMatchObject({ fraction: 0.25, showEta: true });
    expect(cardText(rec({ phase: 'thumbs', thumbsDone: 25 }), 0)).toMatchObject({ fraction: null, showEta: false });
    expect(cardText(rec({ phase: 'scanning', thumbsDone: 1, thumbsTotal: 2 }), 0).showEta).toBe(false);
  });

  it('shows an interface phase with its label, counts and bar', () => {
    expect(frontendCardText({ label: 'Moving lumora data to the new folder', subLabel: 'Moving the database and backups; thumbnails will regenerate.' }))
      .toEqual({ title: 'Moving lumora data to the new folder...', lines: ['Moving the database and backups; thumbnails will regenerate.'], fraction: null, showEta: false });
    expect(frontendCardText({ label: 'Moving', current: 1500, total: 3000 })).toMatchObject({ lines: ['└ 1,500 of ~3,000 files'], fraction: 0.5 });
  });
});

describe('disk mode', () => {
  it.each([
    ['ssd', true, 'SSD mode', 'Auto-detected an SSD', 'Use HDD mode', 'hdd'],
    ['hdd', true, 'HDD mode', 'Auto-detected a hard drive', 'Use SSD mode', 'ssd'],
    ['hdd', false, 'HDD mode · manual', 'Set manually in Settings', 'Use SSD mode', 'ssd'],
  ])('%s auto=%s', (diskMode, diskAuto, badge, tooltip, switchLabel, other) => {
    expect(diskModeText(rec({ diskMode, diskAuto }))).toMatchObject({ badge, tooltip, switchLabel, other });
  });
});

describe('remaining-time estimate', () => {
  it('needs growth and more than a second since the phase began', () => {
    const eta = new EtaTracker();
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 10, thumbsTotal: 110 }), 0)).toBeNull();
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 20, thumbsTotal: 110 }), 900)).toBeNull();
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 10, thumbsTotal: 110 }), 5000)).toBeNull();
    // 40 more in 2 s: 20 per second, 60 left.
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 50, thumbsTotal: 110 }), 2000)).toBe(3);
  });

  it('restarts its reference when the phase changes and never goes below zero', () => {
    const eta = new EtaTracker();
    eta.estimate(rec({ phase: 'scanning' }), 0);
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 100, thumbsTotal: 50 }), 5000)).toBeNull();
    expect(eta.estimate(rec({ phase: 'thumbs', thumbsDone: 200, thumbsTotal: 50 }), 7000)).toBe(0);
  });
});

describe('poll records', () => {
  it('keeps defaults for missing or mistyped fields and compares all thirteen', () => {
    const p = readProgress({ phase: 'thumbs', thumbsDone: 'x', thumbsTotal: 9, diskAuto: 'no' });
    expect(p).toEqual({ ...DEFAULT_PROGRESS, phase: 'thumbs', thumbsTotal: 9 });
    expect(readProgress(null)).toEqual(DEFAULT_PROGRESS);
    expect(sameProgress(p, { ...p })).toBe(true);
    expect(sameProgress(p, { ...p, readConcurrency: 4 })).toBe(false);
  });
});

describe('metadata toast', () => {
  it.each([
    [3, 1, 2, 'Imported metadata from 2 files — 3 tags (1 new)'],
    [3, 0, 2, 'Imported metadata from 2 files — 3 tags'],
    [0, 0, 2, 'Imported metadata from 2 files'],
    [3, 1, 0, 'Imported 3 tags (1 new)'],
    [3, 0, 0, 'Imported 3 tags'],
  ])('applied %i created %i sidecars %i', (a, c, s, text) => {
    expect(metadataSummary(a, c, s)).toBe(text);
  });

  it('shows once per finished run, only after an active phase, never with nothing applied', () => {
    const gate = new MetadataToastGate();
    const done = rec({ phase: 'done', metadataTagsApplied: 3 });
    expect(gate.next(done, 'w')).toBeNull();
    expect(gate.next(rec({ phase: 'thumbs' }), 'w')).toBeNull();
    expect(gate.next(done, 'w')).toBe('Imported 3 tags');
    expect(gate.next(done, 'w')).toBeNull();
    expect(gate.next(rec({ phase: 'scanning' }), 'w')).toBeNull();
    expect(gate.next(rec({ phase: 'done' }), 'w')).toBeNull();
  });
});
