// What the backup jobs of this window are doing: the one running job, the
// outcome of the last snapshot attempt and the start of a running snapshot.
import { create } from 'zustand';

export type BackupJob = 'snapshot' | 'restore' | 'verify' | 'export' | 'import';

export interface BackupAttempt {
  at: number;
  outcome: 'success' | 'failure';
  error?: string;
}

interface BackupActivityStore {
  busy: BackupJob | null;
  lastAttempt: BackupAttempt | null;
  inFlightSnapshot: { startedAt: number } | null;
  setBusy: (busy: BackupJob | null) => void;
  setLastAttempt: (attempt: BackupAttempt | null) => void;
  setInFlightSnapshot: (inFlight: { startedAt: number } | null) => void;
}

export const backupActivityStore = create<BackupActivityStore>((set) => ({
  busy: null,
  lastAttempt: null,
  inFlightSnapshot: null,
  setBusy: (busy) => set({ busy }),
  setLastAttempt: (lastAttempt) => set({ lastAttempt }),
  setInFlightSnapshot: (inFlightSnapshot) => set({ inFlightSnapshot }),
}));
