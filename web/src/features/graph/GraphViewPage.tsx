// The graph page ("/graph"): the whole workspace, capped to a size that stays
// fluid, with the control bar, legend and settings over it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { graphPreferencesStore } from '../../stores/graphPreferencesStore';
import { graphViewStore } from '../../stores/graphViewStore';
import { selectionStore } from '../../stores/selectionStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { Spinner } from '../../ui/controls';
import { ConnectionLegend, GraphControlBar, GraphSettingsPanel } from './panels';
import { capGraphForDisplay, GRAPH_NODE_CAP, nodeLocations, placeIsolatedNodes, prepareGraph } from './prepare';
import { GraphCanvas, type GraphCameraControls } from './render/GraphCanvas';
import { useGraphSimulation, useWorkspaceSkeleton } from './useGraphHost';
import './graph.css';

export function useSelectionMirror(): void {
  useEffect(() => graphViewStore.subscribe((s, prev) => {
    if (s.selectedId === prev.selectedId) return;
    const sel = selectionStore.getState();
    if (s.selectedId) sel.setAll([s.selectedId]);
    else sel.clear();
  }), []);
}

export function PreparingCover({ ready }: { ready: boolean }) {
  const [gone, setGone] = useState(false);
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (!ready) { setGone(false); setFading(false); return undefined; }
    const a = setTimeout(() => setFading(true), 500);
    const b = setTimeout(() => setGone(true), 750);
    return () => { clearTimeout(a); clearTimeout(b); };
  }, [ready]);
  if (gone) return null;
  return <div className={`graph-preparing${fading ? ' is-fading' : ''}`} role="status"><Spinner /> Preparing view...</div>;
}

export function CappedBadge({ shown, total }: { shown: number; total: number }) {
  if (!(total > shown && shown > 0)) return null;
  const f = new Intl.NumberFormat();
  return <div className="graph-capped" role="status">Showing {f.format(shown)} of {f.format(total)} items — filtering may improve readability</div>;
}

export default function GraphViewPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const query = useWorkspaceSkeleton(workspace?.id ?? null);
  const [params] = useSearchParams();
  const focalParam = params.get('focal');
  const navigate = useNavigate();
  const nav = useAppNavigation();
  const cameraControlsRef = useRef<GraphCameraControls | null>(null);
  const [hovering, setHovering] = useState(false);
  const focalApplied = useRef(false);

  useEffect(() => {
    graphViewStore.getState().setDegrees(graphPreferencesStore.getState().defaultKDegrees);
    return () => { graphViewStore.getState().reset(); selectionStore.getState().clear(); };
  }, []);
  useSelectionMirror();

  const prepared = useMemo(() => {
    if (!query.data) return null;
    const capped = capGraphForDisplay(query.data, focalParam, GRAPH_NODE_CAP);
    return { ...prepareGraph(capped), total: query.data.nodes.length };
    // The focal parameter picks the kept set only with the skeleton it came with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query.data]);
  const running = useGraphSimulation(prepared);
  const nodesById = useMemo(() => new Map((running?.nodes ?? []).map((n) => [n.id, n])), [running]);
  const locations = useMemo(() => nodeLocations(running?.nodes ?? []), [running]);

  useEffect(() => {
    if (focalApplied.current || !focalParam || !nodesById.has(focalParam)) return;
    focalApplied.current = true;
    const v = graphViewStore.getState();
    v.setFocalId(focalParam);
    v.setSelectedId(focalParam);
  }, [focalParam, nodesById]);

  const openNode = (id: string) => {
    const n = nodesById.get(id);
    if (!n) return;
    const loc = locations.get(id);
    if (n.kind === 'group' || n.kind === 'tag' || !loc) { void navigate('/'); return; }
    nav.navigateToFile(loc.path, loc.name, id, n.kind === 'directory' ? 'directory' : n.kind === 'canvas' ? 'canvas' : 'image');
  };

  let body: React.ReactNode;
  if (!workspace) body = <div className="graph-center"><Spinner size="sm" /></div>;
  else if (query.error) {
    body = (
      <div className="graph-center graph-message" role="alert">
        <p>Couldn't load the workspace graph.</p>
        <button type="button" className="graph-text-button is-primary" onClick={() => window.location.reload()}>Retry</button>
      </div>
    );
  } else if (query.data && query.data.nodes.length === 0) {
    body = (
      <div className="graph-center graph-message">
        <p>Your graph is empty. Add some folders and images to your workspace to see them here.</p>
        <button type="button" className="graph-text-button is-primary" onClick={() => void navigate('/')}>Go to library</button>
      </div>
    );
  } else if (!running || !prepared) {
    body = <div className="graph-center graph-message" role="status"><Spinner /> <span>Loading workspace graph...</span></div>;
  } else {
    body = (
      <>
        <GraphCanvas
          nodes={running.nodes} edges={running.edges} simulation={running.simulation} mode="global"
          workspacePath={workspace.rootPath} dataRoot={dataRootOf(workspace)}
          resolvePathName={(id) => locations.get(id)} cameraControlsRef={cameraControlsRef}
          onSettled={() => placeIsolatedNodes(running.nodes, running.edges)}
          label="Workspace graph"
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
    <div className="graph-page" data-testid="graph-page" data-simulation={running?.simulation.kind ?? ''}
      onPointerEnter={() => setHovering(true)} onPointerLeave={() => setHovering(false)}>
      <h1 className="graph-visually-hidden">Graph</h1>
      {body}
    </div>
  );
}
