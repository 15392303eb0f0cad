import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDisk, bridge, fakeInvokeModule, fakeNative } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { ToastHost } from '../../ui/toast';
import { runReconcile } from './reconcile';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

beforeEach(() => {
  resetFakeBackend(fakeNative(new FakeDisk().add('/art')));
});

describe('resync with disk', () => {
  it('shows that it runs, then what it found', async () => {
    let finish: (v: unknown) => void = () => undefined;
    bridge.on('db_reconcile_workspace', () => new Promise((resolve) => { finish = resolve; }));
    bridge.on('db_refresh_workspace_counts', () => null);
    render(<ToastHost />);
    let done: Promise<void> = Promise.resolve();
    act(() => { done = runReconcile('u', 'w', '/art'); });
    expect(await screen.findByText('Resyncing with disk...')).toBeInTheDocument();
    await act(async () => { finish({ newFiles: 2, updatedFiles: 1, missingCandidates: [] }); await done; });
    expect(await screen.findByText('Workspace synced — 2 new / 1 updated')).toBeInTheDocument();
  });
});
