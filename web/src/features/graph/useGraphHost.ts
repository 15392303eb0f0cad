// A graph host's loaded data turned into a prepared graph and its running
// simulation; a new graph replaces (and disposes) the old simulation, and a
// worker that dies hands its nodes to the in-process schedule.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { dbGetSubgraph, dbGetWorkspaceGraphSkeleton, getEntitiesByIds } from '../../libs/db/operations';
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

/** Run until at rest before the graph is first shown (the embedded view's start). */
export interface SettleFirst { minSteps: number; maxSteps: number; keThreshold: number; settledFrames: number }

export function useGraphSimulation(prepared: { nodes: GraphNode[]; edges: GraphEdge[] } | null, warmupSteps = 30, settleFirst?: SettleFirst): RunningGraph | null {
  const [running, setRunning] = useState<RunningGraph | null>(null);
  const settleKey = settleFirst ? JSON.stringify(settleFirst) : '';
  useEffect(() => {
    setRunning(null);
    if (!prepared || prepared.nodes.length === 0) return undefined;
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
    const show = () => { if (live) setRunning({ nodes: made.nodes, edges: prepared.edges, simulation: current }); };
    if (settleKey) {
      const o = JSON.parse(settleKey) as SettleFirst;
      // A simulation replaced while settling is disposed by the cleanup; its late reply is dropped.
      void Promise.resolve(current.warmupUntilSettled(o)).then(() => { if (live) { void current.wake(); show(); } }, show);
    } else show();
    return () => { live = false; current.dispose(); };
  }, [prepared, warmupSteps, settleKey]);
  return running;
}

/** The skeleton's prepared form, computed once per skeleton. */
export function usePrepared<T>(value: T | null, prepare: (v: T) => { nodes: GraphNode[]; edges: GraphEdge[] }) {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => (value ? prepare(value) : null), [value]);
}

/**
 * Where a node lives, for opening it. A neighbourhood holds only some folders, so
 * a path walked through them stops short; a node whose parent is not loaded asks
 * the library for its place instead.
 */
export async function locateNode(node: GraphNode, nodesById: ReadonlyMap<string, GraphNode>, locations: ReadonlyMap<string, { path: string; name: string }>): Promise<{ path: string; name: string } | undefined> {
  let p = node.parentId;
  const seen = new Set<string>();
  let complete = true;
  while (p && !seen.has(p)) {
    seen.add(p);
    const parent = nodesById.get(p);
    if (!parent || parent.kind !== 'directory') { complete = false; break; }
    p = parent.parentId;
  }
  if (complete) return locations.get(node.id);
  try {
    const [e] = await getEntitiesByIds([node.id], ['id', 'path', 'name']);
    if (e && typeof e.path === 'string' && typeof e.name === 'string' && e.name) return { path: e.path || '/', name: e.name };
  } catch (error) {
    logger.warn('[graph] could not look up the place of a node', error);
  }
  return undefined;
}
