// The workspace the onboarding's workspace step created, for the finish step to open. In memory only.
import { create } from 'zustand';
import type { Workspace } from '../../libs/schema';

interface CreatedWorkspaceStore {
  createdWorkspace: Workspace | null;
  setCreatedWorkspace: (workspace: Workspace | null) => void;
  reset: () => void;
}

export const createdWorkspaceStore = create<CreatedWorkspaceStore>((set) => ({
  createdWorkspace: null,
  setCreatedWorkspace: (createdWorkspace) => set({ createdWorkspace }),
  reset: () => set({ createdWorkspace: null }),
}));
