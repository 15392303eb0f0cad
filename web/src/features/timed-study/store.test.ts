import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { startCountdown } from './countdown';
import { chooseSessionImages } from './pool';
import { createTimedStudyStore, requestStop, skipChoice, studyEnv } from './store';

const img = (id: string): Entity => ({ id, kind: 'file', fileType: 'image', name: `${id}.png`, path: '/' }) as Entity;
const pool = (n: number) => Array.from({ length: n }, (_, i) => img(`i${i}`));
const ids = (list: Entity[]) => list.map((e) => e.id);

let clock = 1_000_000;
beforeEach(() => {
  clock = 1_000_000;
  studyEnv.now = () => clock;
  studyEnv.random = Math.random;
});

describe('choosing the images of a session', () => {
  it.each([
    { p: 3, n: 10 }, { p: 10, n: 10 }, { p: 12, n: 5 }, { p: 1, n: 4 }, { p: 7, n: 20 },
  ])('a pool of $p for $n', ({ p, n }) => {
    const chosen = chooseSessionImages(pool(p), n);
    expect(chosen).toHaveLength(n);
    const counts = new Map<string, number>();
    for (const e of chosen) counts.set(e.id, (counts.get(e.id) ?? 0) + 1);
    if (p >= n) expect(counts.size).toBe(n);
    else {
      // Whole shuffled copies end to end: every image ⌊n/p⌋ or ⌈n/p⌉ times.
      expect(counts.size).toBe(p);
      for (const c of counts.values()) expect([Math.floor(n / p), Math.ceil(n / p)]).toContain(c);
    }
  });
  it('an empty pool gives nothing', () => expect(chooseSessionImages([], 10)).toEqual([]));
});

describe('the store', () => {
  it('starts, advances and ends in the summary with every image viewed', () => {
    const s = createTimedStudyStore();
    s.getState().setDuration(30);
    const images = pool(3);
    s.getState().startSession(images, images);
    expect(s.getState()).toMatchObject({ phase: 'session', currentIndex: 0, timeRemaining: 30_000, startedAt: 1_000_000, isPaused: false });
    s.getState().setTimeRemaining(5);
    s.getState().advanceToNext();
    expect(s.getState()).toMatchObject({ currentIndex: 1, timeRemaining: 30_000 });
    s.getState().advanceToNext();
    s.getState().advanceToNext();
    expect(s.getState().phase).toBe('summary');
    expect(ids(s.getState().imagesViewed)).toEqual(['i0', 'i1', 'i2']);
    // Only a running slideshow advances.
    s.getState().advanceToNext();
    expect(s.getState().imagesViewed).toHaveLength(3);
  });

  it('stop appends the current image; return keeps duration and count and forgets the rest', () => {
    const s = createTimedStudyStore();
    s.getState().setFolders([{ id: 'f', name: 'F', path: '/F', rootId: 'r', isRoot: false }]);
    s.getState().setIncludeSubfolders(true);
    s.getState().setDuration(120);
    s.getState().setImageCount(5);
    s.getState().startSession(pool(5), pool(5));
    s.getState().advanceToNext();
    s.getState().stopSession();
    expect(s.getState().phase).toBe('summary');
    expect(ids(s.getState().imagesViewed)).toEqual(['i0', 'i1']);
    s.getState().returnToConfig();
    expect(s.getState()).toMatchObject({
      phase: 'config', folders: [], includeSubfolders: false, durationSeconds: 120, imageCount: 5, imagesViewed: [], sessionImages: [], startedAt: null,
    });
  });

  it('switching the source clears the other one', () => {
    const s = createTimedStudyStore();
    s.getState().setFolders([{ id: 'f', name: 'F', path: '/F', rootId: 'r', isRoot: false }]);
    s.getState().setSourceMode('search');
    expect(s.getState().folders).toEqual([]);
    s.getState().setSearchResult(pool(2), 'cat', [{ type: 'favourite', value: true }]);
    s.getState().setSourceMode('folders');
    expect(s.getState()).toMatchObject({ searchImages: [], searchQuery: '', searchFilters: [] });
  });
});

describe('stop asks first', () => {
  it.each([
    { running: true, answer: 'cancel', paused: false, phase: 'session' },
    { running: false, answer: 'cancel', paused: true, phase: 'session' },
    { running: true, answer: 'confirm', paused: true, phase: 'summary' },
    { running: false, answer: 'confirm', paused: true, phase: 'summary' },
  ])('running $running, $answer', ({ running, answer, paused, phase }) => {
    const s = createTimedStudyStore();
    s.getState().startSession(pool(3), pool(3));
    if (!running) s.getState().togglePause();
    let pausedWhileAsking = false;
    requestStop(s, (confirm, cancel) => {
      pausedWhileAsking = s.getState().isPaused;
      if (answer === 'confirm') confirm(); else cancel();
    });
    expect(pausedWhileAsking).toBe(true);
    expect(s.getState()).toMatchObject({ isPaused: paused, phase });
    if (phase === 'summary') expect(ids(s.getState().imagesViewed)).toEqual(['i0']);
  });
});

describe('skipping', () => {
  it('draws unseen pool images first, then starts over with images not in the session, never the current one', () => {
    const s = createTimedStudyStore();
    const all = pool(5);
    s.getState().startSession(all.slice(0, 2), all);
    const shown: string[] = [];
    for (let k = 0; k < 12; k++) {
      const before = s.getState().sessionImages[0]!.id;
      const ahead = skipChoice(s.getState()).pick!.id;
      s.getState().setTimeRemaining(1);
      s.getState().skipCurrent();
      const st = s.getState();
      const now = st.sessionImages[0]!.id;
      expect(now).toBe(ahead);
      expect(now).not.toBe(before);
      expect(now).not.toBe(st.sessionImages[1]!.id);
      expect(st.timeRemaining).toBe(60_000);
      expect(st.skipGeneration).toBe(k + 1);
      shown.push(now);
    }
    // The first three skips use up the unseen i2..i4.
    expect(new Set(shown.slice(0, 3))).toEqual(new Set(['i2', 'i3', 'i4']));
    // Skipped images do not count as viewed.
    expect(s.getState().imagesViewed).toEqual([]);
  });

  it('with every pool image in the session, any other than the current one', () => {
    const s = createTimedStudyStore();
    const all = pool(3);
    studyEnv.random = () => 0;
    s.getState().startSession(all, all);
    expect(skipChoice(s.getState()).pick?.id).toBe('i1');
    s.getState().skipCurrent();
    expect(s.getState().sessionImages[0]!.id).toBe('i1');
    expect(s.getState().skipGeneration).toBe(1);
  });

  it('a pool of one image only restarts the timer', () => {
    const s = createTimedStudyStore();
    const one = pool(1);
    s.getState().startSession([one[0]!, one[0]!], one);
    s.getState().setTimeRemaining(10);
    s.getState().skipCurrent();
    expect(s.getState()).toMatchObject({ timeRemaining: 60_000, skipGeneration: 0, currentIndex: 0 });
    expect(ids(s.getState().sessionImages)).toEqual(['i0', 'i0']);
  });
});

describe('the countdown on fake timers', () => {
  beforeEach(() => { vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'setTimeout', 'Date'] }); });
  afterEach(() => { vi.useRealTimers(); });

  it('counts down, advances at zero, stops while paused and resumes where it stopped; the total includes the pause', () => {
    studyEnv.now = () => Date.now();
    const s = createTimedStudyStore();
    s.getState().setDuration(5);
    const t0 = Date.now();
    s.getState().startSession(pool(3), pool(3));
    let stop = startCountdown(s);
    vi.advanceTimersByTime(2000);
    expect(s.getState().timeRemaining).toBeGreaterThan(2900);
    expect(s.getState().timeRemaining).toBeLessThanOrEqual(3000);

    s.getState().togglePause();
    stop();
    const paused = s.getState().timeRemaining;
    vi.advanceTimersByTime(60_000);
    expect(s.getState().timeRemaining).toBe(paused);
    expect(s.getState().currentIndex).toBe(0);

    s.getState().togglePause();
    stop = startCountdown(s);
    vi.advanceTimersByTime(2000);
    expect(s.getState().currentIndex).toBe(0);
    expect(s.getState().timeRemaining).toBeCloseTo(paused - 2000, -2);
    vi.advanceTimersByTime(1100);
    expect(s.getState().currentIndex).toBe(1);
    expect(s.getState().timeRemaining).toBeGreaterThan(4800);
    vi.advanceTimersByTime(10_100);
    expect(s.getState().phase).toBe('summary');
    expect(s.getState().imagesViewed).toHaveLength(3);
    // The loop ends with the slideshow.
    expect(vi.getTimerCount()).toBe(0);
    stop();
    expect(Date.now() - s.getState().startedAt!).toBeGreaterThanOrEqual(Date.now() - t0);
    expect(Date.now() - s.getState().startedAt!).toBeGreaterThan(75_000);
  });
});
