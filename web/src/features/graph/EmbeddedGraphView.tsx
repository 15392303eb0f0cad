// The small graph in an item's Connections tab: its direct neighbours laid out
// in rings, settled before it is shown and drawn only while something moves.
import { useEffect, useMemo, useRef } from 'react';
import { useNavigate } from 'react-router';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { graphViewStore } from '../../stores/graphViewStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { IconButton } from '../../ui/IconButton';
import { Spinner } from '../../ui/controls';
import { shellSlots } from '../../frame/slots';
import { placeIsolatedNodes, nodeLocations, prepareEmbedded } from './prepare';
import { GraphCanvas, type GraphCameraControls } from './render/GraphCanvas';
import { locateNode, useGraphSimulation, useSubgraph, type SettleFirst } from './useGraphHost';
import './graph.css';

const SETTLE_FIRST: SettleFirst = { minSteps: 200, maxSteps: 1000, keThreshold: 1, settledFrames: 20 };

/** Focal, selection and follow on this item, unless the overlay owns the view store. */
function claimViewStore(focalId: string, reset: boolean): void {
  const v = graphViewStore.getState();
  if (v.graphOverlayActive) return;
  if (reset) v.reset();
  if (v.focalId !== focalId) v.setFocalId(focalId);
  if (v.selectedId !== focalId) v.setSelectedId(focalId);
  if (!v.cameraFollowsFocal) v.setCameraFollowsFocal(true);
}

export default function EmbeddedGraphView({ focalId }: { focalId: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const workspaceId = workspace?.id ?? null;
  const cameraControlsRef = useRef<GraphCameraControls | null>(null);
  const navigate = useNavigate();
  const nav = useAppNavigation();

  useEffect(() => { claimViewStore(focalId, true); }, [workspaceId, focalId]);
  // Another part of the interface moving the focal away is undone while this view owns the store.
  useEffect(() => graphViewStore.subscribe((s, prev) => {
    if (s.focalId !== prev.focalId && s.focalId !== focalId && !s.graphOverlayActive) claimViewStore(focalId, false);
  }), [focalId]);
  useEffect(() => () => { if (!graphViewStore.getState().graphOverlayActive) graphViewStore.getState().reset(); }, []);

  const sub = useSubgraph(workspaceId, focalId, 1);
  const prepared = useMemo(() => (sub.isLoading || sub.skeleton.nodes.length === 0 ? null : prepareEmbedded(sub.skeleton, focalId)), [sub.skeleton, sub.isLoading, focalId]);
  const running = useGraphSimulation(prepared && prepared.nodes.length > 1 ? prepared : null, 0, SETTLE_FIRST);
  const nodesById = useMemo(() => new Map((running?.nodes ?? []).map((n) => [n.id, n])), [running]);
  const locations = useMemo(() => nodeLocations(running?.nodes ?? []), [running]);

  const openNode = (id: string) => {
    const n = nodesById.get(id);
    if (!n || n.kind === 'group' || n.kind === 'tag') return;
    void locateNode(n, nodesById, locations).then((loc) => {
      if (!loc) { void navigate('/'); return; }
      nav.navigateToFile(loc.path, loc.name, id, n.kind === 'directory' ? 'directory' : n.kind === 'canvas' ? 'canvas' : 'image');
    });
  };

  const loading = sub.isLoading || (!!prepared && prepared.nodes.length > 1 && !running);
  let body: React.ReactNode;
  if (loading) body = <div className="graph-center" role="status"><Spinner size="sm" label="Loading connections" /></div>;
  else if (!prepared || prepared.nodes.length <= 1 || !running) body = <div className="graph-center graph-message graph-embedded-empty"><p>No connections yet.</p></div>;
  else {
    body = (
      <>
        <GraphCanvas
          nodes={running.nodes} edges={running.edges} simulation={running.simulation} mode="local"
          workspacePath={workspace?.rootPath ?? ''} dataRoot={workspace ? dataRootOf(workspace) : ''}
          resolvePathName={(id) => locations.get(id)} cameraControlsRef={cameraControlsRef} frameFillFraction={null}
          showFocalHalo={false} skipReveal ignoreKindFilters frameloop="demand"
          onSettled={() => placeIsolatedNodes(running.nodes, running.edges)} onNodeDoubleClick={openNode}
          label="Connections graph"
        />
        {prepared.total > running.nodes.length && (
          <div className="graph-embedded-badge" role="status">
            Showing {new Intl.NumberFormat().format(running.nodes.length)} of {new Intl.NumberFormat().format(prepared.total)} items
          </div>
        )}
      </>
    );
  }
  return (
    <div className="graph-embedded" data-testid="graph-embedded" data-simulation={running?.simulation.kind ?? ''}>
      {body}
      {!sub.isLoading && (
        <IconButton icon="graph" tooltip="Open in graph view" tooltipAnchor="left" className="graph-embedded-expand"
          onClick={() => shellSlots.getState().openGraphOverlay?.(focalId)} />
      )}
    </div>
  );
}
