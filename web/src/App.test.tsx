import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { answer } from './test/fetch';

describe('App', () => {
  it('shows the version and memory figures from get_system_info', async () => {
    const fetch = answer(200, '{"totalRamMb":16000,"freeRamMb":6000,"usedRamMb":10000,"appVersion":"0.3.1"}');
    render(<App />);

    expect(await screen.findByTestId('app-version')).toHaveTextContent(/^lumora 0\.3\.1$/);
    expect(screen.getByTestId('memory')).toHaveTextContent('10000 MB used of 16000 MB (6000 MB free)');
    expect(screen.queryByTestId('app-error')).not.toBeInTheDocument();
    expect(fetch).toHaveBeenCalledWith('/ipc/get_system_info', expect.anything());
  });

  it.each([
    [422, '"cannot read /proc/meminfo"', 'cannot read /proc/meminfo'],
    [401, '"session expired"', 'session expired'],
    [200, '{"appVersion":"0.3.1"}', 'The back end sent system information in an unknown form.'],
  ])('shows the failure for HTTP %i %s', async (status, body, message) => {
    answer(status, body);
    render(<App />);

    expect(await screen.findByTestId('app-error')).toHaveTextContent(message);
    expect(screen.queryByTestId('app-version')).not.toBeInTheDocument();
  });
});
