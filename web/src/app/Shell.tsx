// The main frame: navigation beside the routed pages.
import { NavLink, Route, Routes } from 'react-router';
import { parseRoots, rootLabel } from '../libs/roots';
import { workspaceStore } from '../stores/workspaceStore';
import { userStore } from '../stores/userStore';
import { closeWorkspace } from './openWorkspace';
import { FButton } from '../ui/controls';
import { PAGES } from './pages';
import { CanvasRoute } from '../features/canvas/CanvasRoute';

function Home() {
  const workspace = workspaceStore((s) => s.workspace);
  const roots = workspace ? parseRoots(workspace) : [];
  return (
    <div className="stack">
      <h1>{workspace?.name}</h1>
      <span className="muted">Content folders</span>
      <ul data-testid="content-roots">
        {roots.map((r) => <li key={r.id}>{rootLabel(r, roots)} <span className="muted">{r.path}</span></li>)}
      </ul>
    </div>
  );
}

function Placeholder({ label }: { label: string }) {
  return <h1>{label}</h1>;
}

export default function Shell() {
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  return (
    <div className="shell fade-in" data-testid="app-shell">
      <nav className="shell-nav" aria-label="Main">
        <strong className="serif" style={{ fontSize: 18 }}>lumora.</strong>
        <span className="muted">{workspace?.name} · @{user?.username}</span>
        <NavLink to="/" end>Home</NavLink>
        {PAGES.map((p) => <NavLink key={p.path} to={p.path}>{p.label}</NavLink>)}
        <span style={{ flex: 1 }} />
        <FButton size="sm" variant="outline" text="Switch workspace" onClick={closeWorkspace} />
      </nav>
      <main className="shell-main">
        <Routes>
          <Route path="/" element={<Home />} />
          {PAGES.map((p) => <Route key={p.path} path={p.path} element={<Placeholder label={p.label} />} />)}
          <Route path="/canvas/:id" element={<CanvasRoute />} />
          <Route path="*" element={<p>404: Page Not Found (Inside App)</p>} />
        </Routes>
      </main>
    </div>
  );
}
