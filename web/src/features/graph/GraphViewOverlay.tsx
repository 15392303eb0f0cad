// The graph overlay: a modal around one item, its neighbourhood within the
// view depth, opened from the item menus.
import { useEffect, useMemo, useRef, useState } from 'react';
import { appNavigate } from '../../frame/appNavigate';
import { overlayStack } from '../../stores/overlayStack';
import { graphPreferencesStore } from '../../stores/graphPreferencesStore';
import { graphViewStore } from '../../stores/graphViewStore';
import { selectionStore } from '../../stores/selectionStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { Spinner } from '../../ui/controls';
import { CappedBadge, PreparingCover, useSelectionMirror } from './GraphViewPage';
import { ConnectionLegend, GraphControlBar, GraphSettingsPanel } from './panels';
import { capGraphForDisplay, GRAPH_NODE_CAP, nodeLocations, placeIsolatedNodes, prepareGraph } from './prepare';
import { GraphCanvas, type GraphCameraControls } from './render/GraphCanvas';
import { locateNode, useGraphSimulation, useSubgraph } from './useGraphHost';
import './graph.css';

function fileHref(path: string, name: string, id: string, kind: string): string {
  const q = new URLSearchParams();
  q.set('path', `${path.replace(/\/$/, '')}/${name}`);
  q.set('id', id);
  q.set('kind', kind);
  return '/?' + q.toString();
}

export default function GraphViewOverlay({ focalId }: { focalId: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const degrees = graphViewStore((s) => s.degrees);
  const cameraControlsRef = useRef<GraphCameraControls | null>(null);
  const [hovering, setHovering] = useState(false);
  const first = useRef(true);
  if (first.current) {
    first.current = false;
    const v = graphViewStore.getState();
    v.setGraphOverlayActive(true);
    v.reset();
    v.setFocalId(focalId); v.setSelectedId(focalId); v.setCameraFollowsFocal(true);
  }
  useEffect(() => {
    graphViewStore.getState().setDegrees(graphPreferencesStore.getState().defaultKDegrees);
    return () => { graphViewStore.getState().setGraphOverlayActive(false); graphViewStore.getState().reset(); selectionStore.getState().clear(); };
  }, []);
  useEffect(() => {
    const v = graphViewStore.getState();
    if (v.focalId !== focalId) { v.setFocalId(focalId); v.setSelectedId(focalId); v.setCameraFollowsFocal(true); }
  }, [focalId]);
  useSelectionMirror();

  const sub = useSubgraph(workspace?.id ?? null, focalId, degrees);
  const prepared = useMemo(() => {
    if (sub.isLoading || sub.skeleton.nodes.length === 0) return null;
    const g = prepareGraph(capGraphForDisplay(sub.skeleton, focalId, GRAPH_NODE_CAP));
    const f = g.nodes.find((n) => n.id === focalId);
    if (f) {
      const ox = f.x, oy = f.y;
      for (const n of g.nodes) { n.x -= ox; n.y -= oy; n.vx = 0; n.vy = 0; }
    }
    return { ...g, total: sub.skeleton.nodes.length };
  }, [sub.skeleton, sub.isLoading, focalId]);
  const running = useGraphSimulation(prepared && prepared.nodes.length > 1 ? prepared : null);
  const nodesById = useMemo(() => new Map((running?.nodes ?? []).map((n) => [n.id, n])), [running]);
  const locations = useMemo(() => nodeLocations(running?.nodes ?? []), [running]);

  const openNode = (id: string) => {
    const n = nodesById.get(id);
    overlayStack.getState().pop();
    if (!n || n.kind === 'group') return;
    void locateNode(n, nodesById, locations).then((loc) => {
      // A node with no place in the library (a tag among them) opens the dashboard.
      if (!loc) { appNavigate('/'); return; }
      appNavigate(fileHref(loc.path, loc.name, id, n.kind === 'directory' ? 'directory' : n.kind === 'canvas' ? 'canvas' : 'image'));
    });
  };

  let body: React.ReactNode;
  if (sub.isLoading || (!prepared && !sub.error && sub.skeleton.nodes.length > 0) || (prepared && prepared.nodes.length > 1 && !running)) {
    body = <div className="graph-center graph-message" role="status"><Spinner /> <span>Loading neighborhood...</span></div>;
  } else if (!prepared || prepared.nodes.length <= 1 || !running) {
    body = <div className="graph-center graph-message"><p>This entity has no connections yet. Group, link, or place it in a canvas to see neighbors here.</p></div>;
  } else {
    body = (
      <>
        <GraphCanvas
          nodes={running.nodes} edges={running.edges} simulation={running.simulation} mode="local"
          workspacePath={workspace?.rootPath ?? ''} dataRoot={workspace ? dataRootOf(workspace) : ''}
          resolvePathName={(id) => locations.get(id)} cameraControlsRef={cameraControlsRef} frameFillFraction={null}
          onSettled={() => placeIsolatedNodes(running.nodes, running.edges)} onNodeDoubleClick={openNode}
          label="Neighborhood graph"
        />
        <CappedBadge shown={running.nodes.length} total={prepared.total} />
        <ConnectionLegend />
        <GraphSettingsPanel />
        <GraphControlBar isVisible={hovering} nodesById={nodesById} cameraControlsRef={cameraControlsRef} onOpenSelected={openNode} />
        <PreparingCover ready={!!running} />
      </>
    );
  }
  return (
    <div className="graph-overlay graph-page" data-testid="graph-overlay" data-simulation={running?.simulation.kind ?? ''}
      onPointerEnter={() => setHovering(true)} onPointerLeave={() => setHovering(false)}>
      <h2 className="graph-visually-hidden">Graph view</h2>
      {body}
    </div>
  );
}
