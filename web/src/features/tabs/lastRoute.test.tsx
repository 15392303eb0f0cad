import { render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation, useNavigate } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import type { Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { lastRouteKey, useLastRouteRestore } from './useTabTracker';
import { act } from 'react';

function Probe() {
  useLastRouteRestore();
  const location = useLocation();
  const navigate = useNavigate();
  return (
    <>
      <span data-testid="at">{location.pathname + location.search}</span>
      <button type="button" onClick={() => void navigate('/trash-bin')}>go</button>
    </>
  );
}

beforeEach(() => {
  useAppStore.getState().resetStore();
  workspaceStore.getState().setWorkspace({ id: 'w1', name: 'Studio', rootPath: '/a' } as Workspace);
});

describe('last route', () => {
  it('comes back once per mount, then follows every route change', () => {
    useAppStore.getState().setData(lastRouteKey('w1'), '/?path=%2FArt');
    render(<MemoryRouter initialEntries={['/']}><Probe /></MemoryRouter>);
    expect(screen.getByTestId('at')).toHaveTextContent('/?path=%2FArt');
    act(() => screen.getByText('go').click());
    expect(useAppStore.getState().getData(lastRouteKey('w1'))).toBe('/trash-bin');
  });

  it('leaves an address that names a place, and stores it', () => {
    useAppStore.getState().setData(lastRouteKey('w1'), '/?path=%2FArt');
    render(<MemoryRouter initialEntries={['/?path=%2FRefs']}><Probe /></MemoryRouter>);
    expect(screen.getByTestId('at')).toHaveTextContent('/?path=%2FRefs');
    expect(useAppStore.getState().getData(lastRouteKey('w1'))).toBe('/?path=%2FRefs');
  });

  it('without a stored route the current one is stored', () => {
    render(<MemoryRouter initialEntries={['/graph']}><Probe /></MemoryRouter>);
    expect(screen.getByTestId('at')).toHaveTextContent('/graph');
    expect(useAppStore.getState().getData(lastRouteKey('w1'))).toBe('/graph');
  });
});
