// The state of a timed study, in memory only: nothing here reaches the database.
import { create } from 'zustand';
import type { Entity } from '../../libs/schema';
import type { SearchFilter } from '../../libs/search/query';

export type StudyPhase = 'config' | 'session' | 'summary';
export type SourceMode = 'folders' | 'search';

/** A chosen folder; `path` is its full path (its path joined with its name), empty for a root. */
export interface StudyFolder { id: string; name: string; path: string; rootId: string; isRoot: boolean }

export interface TimedStudyState {
  phase: StudyPhase;
  sourceMode: SourceMode;
  folders: StudyFolder[];
  includeSubfolders: boolean;
  searchImages: Entity[];
  searchQuery: string;
  searchFilters: SearchFilter[];
  durationSeconds: number;
  imageCount: number;
  sessionImages: Entity[];
  allDirectoryImages: Entity[];
  currentIndex: number;
  skipGeneration: number;
  seenIds: Set<string>;
  isPaused: boolean;
  /** Milliseconds. */
  timeRemaining: number;
  imagesViewed: Entity[];
  startedAt: number | null;
  /** The chance the next skip draws with, drawn ahead so the page can fetch that image early. */
  skipRoll: number;
}

export interface TimedStudyActions {
  setSourceMode: (mode: SourceMode) => void;
  setFolders: (folders: StudyFolder[]) => void;
  setIncludeSubfolders: (on: boolean) => void;
  setSearchResult: (images: Entity[], query: string, filters: SearchFilter[]) => void;
  setDuration: (seconds: number) => void;
  setImageCount: (count: number) => void;
  startSession: (images: Entity[], pool: Entity[]) => void;
  advanceToNext: () => void;
  skipCurrent: () => void;
  togglePause: () => void;
  setTimeRemaining: (ms: number) => void;
  stopSession: () => void;
  returnToConfig: () => void;
}

export type TimedStudyStore = TimedStudyState & TimedStudyActions;

export const DEFAULT_DURATION_SECONDS = 60;
export const DEFAULT_IMAGE_COUNT = 10;

function initialState(): TimedStudyState {
  return {
    phase: 'config', sourceMode: 'folders', folders: [], includeSubfolders: false,
    searchImages: [], searchQuery: '', searchFilters: [],
    durationSeconds: DEFAULT_DURATION_SECONDS, imageCount: DEFAULT_IMAGE_COUNT,
    sessionImages: [], allDirectoryImages: [], currentIndex: 0, skipGeneration: 0, seenIds: new Set(),
    isPaused: false, timeRemaining: 0, imagesViewed: [], startedAt: null, skipRoll: 0,
  };
}

/** Where the store draws its chances and its clock; tests put their own. */
export const studyEnv = { random: () => Math.random(), now: () => Date.now() };

/** The preview's seed: 1 at first, the time whenever a source is chosen. */
export const previewSeedStore = create<{ seed: number; renew: () => void }>()((set) => ({ seed: 1, renew: () => set({ seed: studyEnv.now() }) }));

/**
 * What a skip would show now: the pool images not yet seen; failing that, those
 * not in the slide list (the seen set starting over from that list); failing
 * that, any but the current one; else nothing (the skip only restarts the timer).
 */
export function skipChoice(s: Pick<TimedStudyState, 'sessionImages' | 'allDirectoryImages' | 'currentIndex' | 'seenIds' | 'skipRoll'>): { pick: Entity | null; seen: Set<string> } {
  const current = s.sessionImages[s.currentIndex];
  let seen = s.seenIds;
  let candidates = s.allDirectoryImages.filter((i) => !seen.has(i.id));
  if (candidates.length === 0) {
    seen = new Set(s.sessionImages.map((i) => i.id));
    candidates = s.allDirectoryImages.filter((i) => !seen.has(i.id));
  }
  if (candidates.length === 0) candidates = s.allDirectoryImages.filter((i) => i.id !== current?.id);
  if (candidates.length === 0) return { pick: null, seen };
  return { pick: candidates[Math.min(candidates.length - 1, Math.floor(s.skipRoll * candidates.length))]!, seen };
}

export function createTimedStudyStore() {
  return create<TimedStudyStore>()((set, get) => ({
    ...initialState(),
    setSourceMode: (mode) => set(mode === 'folders'
      ? { sourceMode: mode, searchImages: [], searchQuery: '', searchFilters: [] }
      : { sourceMode: mode, folders: [] }),
    setFolders: (folders) => set({ folders }),
    setIncludeSubfolders: (on) => set({ includeSubfolders: on }),
    setSearchResult: (images, query, filters) => set({ searchImages: images, searchQuery: query, searchFilters: filters }),
    setDuration: (seconds) => set({ durationSeconds: seconds }),
    setImageCount: (count) => set({ imageCount: count }),
    startSession: (images, pool) => set({
      phase: 'session', sessionImages: images, allDirectoryImages: pool, currentIndex: 0, skipGeneration: 0,
      seenIds: new Set(images.map((i) => i.id)), isPaused: false, timeRemaining: get().durationSeconds * 1000,
      imagesViewed: [], startedAt: studyEnv.now(), skipRoll: studyEnv.random(),
    }),
    advanceToNext: () => {
      const s = get();
      if (s.phase !== 'session') return;
      const current = s.sessionImages[s.currentIndex];
      const viewed = current ? [...s.imagesViewed, current] : s.imagesViewed;
      if (s.currentIndex >= s.sessionImages.length - 1) set({ imagesViewed: viewed, phase: 'summary' });
      else set({ imagesViewed: viewed, currentIndex: s.currentIndex + 1, timeRemaining: s.durationSeconds * 1000 });
    },
    skipCurrent: () => {
      const s = get();
      if (s.phase !== 'session') return;
      const restart = s.durationSeconds * 1000;
      const { pick, seen } = skipChoice(s);
      if (!pick) {
        set({ timeRemaining: restart });
        return;
      }
      const images = [...s.sessionImages];
      images[s.currentIndex] = pick;
      set({
        sessionImages: images, seenIds: new Set([...seen, pick.id]), skipGeneration: s.skipGeneration + 1, timeRemaining: restart,
        skipRoll: studyEnv.random(),
      });
    },
    togglePause: () => set((s) => ({ isPaused: !s.isPaused })),
    setTimeRemaining: (ms) => set({ timeRemaining: ms }),
    stopSession: () => {
      const s = get();
      const current = s.phase === 'session' ? s.sessionImages[s.currentIndex] : undefined;
      set({ phase: 'summary', imagesViewed: current ? [...s.imagesViewed, current] : s.imagesViewed });
    },
    returnToConfig: () => {
      const { durationSeconds, imageCount } = get();
      set({ ...initialState(), durationSeconds, imageCount });
    },
  }));
}

export const timedStudyStore = createTimedStudyStore();

/** Stop asks first: a running study pauses while it asks, and a cancel resumes it only if it was running. */
export function requestStop(store: { getState: () => TimedStudyStore }, ask: (onConfirm: () => void, onCancel: () => void) => void): void {
  const wasRunning = !store.getState().isPaused;
  if (wasRunning) store.getState().togglePause();
  ask(
    () => store.getState().stopSession(),
    () => {
      const s = store.getState();
      if (wasRunning && s.phase === 'session' && s.isPaused) s.togglePause();
    },
  );
}
