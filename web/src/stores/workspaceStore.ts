// The open workspace and the background work that views must wait for.
import { create } from 'zustand';
import type { Workspace } from '../libs/schema';

export interface FrontendPhase {
  label: string;
  subLabel?: string;
  current?: number;
  total?: number;
  onCancel?: () => void;
}

export interface WorkspaceFault {
  kind: string;
  workspace: Workspace;
}

interface WorkspaceStore {
  workspace: Workspace | undefined;
  isSwitching: boolean;
  switchProgress: string | null;
  pipelineLockCount: number;
  pipelineActive: boolean;
  frontendPhase: FrontendPhase | null;
  workspaceFault: WorkspaceFault | null;
  setWorkspace: (workspace: Workspace | undefined) => void;
  setSwitching: (switching: boolean) => void;
  setSwitchProgress: (text: string | null) => void;
  setFrontendPhase: (phase: FrontendPhase | null) => void;
  setWorkspaceFault: (fault: WorkspaceFault | null) => void;
  /** Returns a release function; only its first call counts. */
  acquirePipelineLock: () => () => void;
  resetPipelineLocks: () => void;
}

export const workspaceStore = create<WorkspaceStore>((set) => ({
  workspace: undefined,
  isSwitching: false,
  switchProgress: null,
  pipelineLockCount: 0,
  pipelineActive: false,
  frontendPhase: null,
  workspaceFault: null,
  setWorkspace: (workspace) => set({ workspace }),
  setSwitching: (isSwitching) => set({ isSwitching }),
  setSwitchProgress: (switchProgress) => set({ switchProgress }),
  setFrontendPhase: (frontendPhase) => set({ frontendPhase }),
  setWorkspaceFault: (workspaceFault) => set({ workspaceFault }),
  acquirePipelineLock: () => {
    set((s) => ({ pipelineLockCount: s.pipelineLockCount + 1, pipelineActive: true }));
    let released = false;
    return () => {
      if (released) return;
      released = true;
      set((s) => {
        const count = Math.max(0, s.pipelineLockCount - 1);
        return { pipelineLockCount: count, pipelineActive: count > 0 };
      });
    };
  },
  resetPipelineLocks: () => set({ pipelineLockCount: 0, pipelineActive: false, frontendPhase: null }),
}));

/** Where the workspace keeps its database and thumbnails. */
export function dataRootOf(workspace: Pick<Workspace, 'dataPath' | 'rootPath'>): string {
  return workspace.dataPath || workspace.rootPath;
}
