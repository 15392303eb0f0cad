// A graph host's loaded data turned into a prepared graph and its running
// simulation; a new graph replaces (and disposes) the old simulation, and a
// worker that dies hands its nodes to the in-process schedule.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { dbGetSubgraph, dbGetWorkspaceGraphSkeleton } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { createGraphSimulation, InProcessGraphSimulation, WorkerGraphSimulation, type HostSimulation } from './physics/createSimulation';
import { DEFAULT_GRAPH_SIMULATION_CONFIG } from './physics/simulation';
import { EMPTY_SKELETON, parseSkeleton, type GraphEdge, type GraphNode, type GraphSkeleton } from './prepare';

export function useWorkspaceSkeleton(workspaceId: string | null) {
  return useQuery({
    queryKey: queryKeys.graphByWorkspace(workspaceId ?? '__none__'),
    queryFn: async () => parseSkeleton(await dbGetWorkspaceGraphSkeleton({ workspaceId: workspaceId! })),
    enabled: !!workspaceId,
    staleTime: 0,
    retry: false,
  });
}

export function useSubgraph(workspaceId: string | null, focalId: string | null, degrees: number): { skeleton: GraphSkeleton; isLoading: boolean; error: unknown } {
  const enabled = !!workspaceId && !!focalId && degrees >= 1 && degrees <= 6;
  const q = useQuery({
    queryKey: queryKeys.subgraph(workspaceId ?? '__none__', focalId ?? '__none__', degrees),
    queryFn: async () => parseSkeleton(await dbGetSubgraph({ workspaceId: workspaceId!, focalId: focalId!, degrees })),
    enabled,
    staleTime: 0,
    retry: false,
  });
  return { skeleton: enabled ? q.data ?? EMPTY_SKELETON : EMPTY_SKELETON, isLoading: enabled && q.isLoading, error: q.error };
}

export interface RunningGraph { nodes: GraphNode[]; edges: GraphEdge[]; simulation: HostSimulation }

/** Plain copies of live node records, for handing a graph to a new simulation. */
function detach(nodes: GraphNode[]): GraphNode[] {
  return nodes.map((n) => ({ ...n, x: n.x, y: n.y, z: n.z, vx: n.vx, vy: n.vy, vz: n.vz, pinned: false, halfWidth: n.halfWidth, halfHeight: n.halfHeight }));
}

export function useGraphSimulation(prepared: { nodes: GraphNode[]; edges: GraphEdge[] } | null, warmupSteps = 30): RunningGraph | null {
  const [running, setRunning] = useState<RunningGraph | null>(null);
  useEffect(() => {
    if (!prepared || prepared.nodes.length === 0) { setRunning(null); return undefined; }
    let current: HostSimulation;
    let live = true;
    const made = createGraphSimulation(prepared.nodes, prepared.edges, DEFAULT_GRAPH_SIMULATION_CONFIG, { warmupSteps });
    current = made.simulation;
    if (current instanceof WorkerGraphSimulation) {
      const worker = current;
      worker.onFailure = () => {
        if (!live) return;
        logger.warn('[graph sim] moving the layout to the interface thread');
        const nodes = detach(worker.getNodes());
        worker.dispose();
        current = new InProcessGraphSimulation(nodes, prepared.edges, DEFAULT_GRAPH_SIMULATION_CONFIG, 0);
        setRunning({ nodes, edges: prepared.edges, simulation: current });
      };
    }
    setRunning({ nodes: made.nodes, edges: prepared.edges, simulation: current });
    return () => { live = false; current.dispose(); };
  }, [prepared, warmupSteps]);
  return running;
}

/** The skeleton's prepared form, computed once per skeleton. */
export function usePrepared<T>(value: T | null, prepare: (v: T) => { nodes: GraphNode[]; edges: GraphEdge[] }) {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => (value ? prepare(value) : null), [value]);
}
