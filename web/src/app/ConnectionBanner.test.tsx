import { act, render, screen } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { reportConnectionLost } from '../platform/connection';
import { ConnectionBanner } from './ConnectionBanner';

describe('connection banner', () => {
  it('says once that lumora stopped, and goes and rereads the queries when it answers again', async () => {
    vi.useFakeTimers();
    try {
      const qc = new QueryClient();
      const reread = vi.spyOn(qc, 'invalidateQueries');
      vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
      render(<QueryClientProvider client={qc}><ConnectionBanner /></QueryClientProvider>);
      expect(screen.queryByTestId('connection-banner')).toBeNull();
      act(() => { reportConnectionLost(); reportConnectionLost(); });
      expect(screen.getAllByRole('alert').map((n) => n.textContent)).toEqual(['lumora has stopped. Start it again and open the address it prints.']);
      await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
      expect(screen.queryByTestId('connection-banner')).toBeNull();
      expect(reread).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
