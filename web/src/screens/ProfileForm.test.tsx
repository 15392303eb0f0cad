import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import { ProfileForm } from './ProfileForm';

vi.mock('../platform/invoke', () => fakeInvokeModule());

beforeEach(() => {
  resetFakeBackend();
  localStorage.setItem('lumora-theme', 'light');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_create_one_user', ({ entity }) => entity);
});

describe('profile form', () => {
  it('puts the previous theme back when closed without saving', () => {
    const { unmount } = render(<ProfileForm onSubmit={() => undefined} />);
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    unmount();
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem('lumora-theme')).toBe('light');
  });

  it('shows and applies "System" for a new profile under a dark desktop, storing no theme', () => {
    localStorage.removeItem('lumora-theme');
    vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener: () => undefined, removeEventListener: () => undefined }));
    const { unmount } = render(<ProfileForm onSubmit={() => undefined} />);
    expect(screen.getByRole('radio', { name: 'System' })).toBeChecked();
    expect(document.documentElement.dataset.theme).toBe('dark');
    fireEvent.click(screen.getByRole('radio', { name: 'Light' }));
    expect(document.documentElement.dataset.theme).toBe('light');
    unmount();
    expect(localStorage.getItem('lumora-theme')).toBeNull();
  });

  it('creates the user with default preferences and the chosen theme, and keeps that theme', async () => {
    const onSubmit = vi.fn();
    const { unmount } = render(<ProfileForm onSubmit={onSubmit} submitLabel="Create" />);
    fireEvent.change(screen.getByLabelText('Name*'), { target: { value: ' Ann ' } });
    fireEvent.change(screen.getByLabelText('Username*'), { target: { value: 'ann' } });
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalled());
    const sent = bridge.callsOf('db_create_one_user')[0]!.entity as Record<string, unknown>;
    expect(sent).toMatchObject({ kind: 'user', name: 'Ann', username: 'ann' });
    expect(JSON.parse(sent.preferences as string)).toMatchObject({ theme: 'dark', wheelSensitivity: 100 });
    unmount();
    expect(document.documentElement.dataset.theme).toBe('dark');
  });
});
