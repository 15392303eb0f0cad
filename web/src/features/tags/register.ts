// Keeps chips in the colours of their colour groups while the frame is up.
import { workspaceStore } from '../../stores/workspaceStore';
import { shellSlots } from '../../frame/slots';
import { useSyncTagColorOverrides } from './tagColors';

function useTagColors(): void {
  useSyncTagColorOverrides(workspaceStore((s) => s.workspace?.id));
}

shellSlots.setState((s) => ({ mountHooks: [...s.mountHooks, useTagColors] }));
