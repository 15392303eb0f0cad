import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { RenameDialog } from './dialogs';

vi.mock('../../libs/fs', () => ({ findEntityAt: vi.fn(async () => null) }));

describe('rename dialog', () => {
  it('renames on an Enter typed right after a bad name was corrected', async () => {
    const onRename = vi.fn(async () => undefined);
    render(<RenameDialog name="image.jpg" isDirectory={false} workspaceId="W" path="/" entityId="e" rootId={null} onRename={onRename} onCancel={() => undefined} />);
    const field = screen.getByLabelText('Name');
    fireEvent.change(field, { target: { value: 'renamed/bad' } });
    await screen.findByText('Name cannot contain / or \\');
    fireEvent.change(field, { target: { value: 'renamed' } });
    // Before the 100 ms check has run again.
    expect(screen.getByRole('button', { name: 'Rename' })).toBeEnabled();
    fireEvent.submit(screen.getByTestId('rename-dialog'));
    await waitFor(() => expect(onRename).toHaveBeenCalledWith('renamed.jpg'));
  });

  it('writes the name the final-name line shows when the extension is typed too', async () => {
    const onRename = vi.fn(async () => undefined);
    render(<RenameDialog name="IMG_1.JPG" isDirectory={false} workspaceId="W" path="/" entityId="e" rootId={null} onRename={onRename} onCancel={() => undefined} />);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'X.JPG' } });
    expect(screen.getByText('Final name: X.JPG')).toBeInTheDocument();
    fireEvent.submit(screen.getByTestId('rename-dialog'));
    await waitFor(() => expect(onRename).toHaveBeenCalledWith('X.JPG'));
  });
});
