import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../ui/controls';
import { FloatingToolbar } from './toolbars';

vi.mock('../../platform/invoke', async () => (await import('../../test/fakeBridge')).fakeInvokeModule());

describe('the inline search field', () => {
  it('Ctrl/⌘+F selects the kept query, so typing starts afresh', () => {
    vi.useFakeTimers();
    const search = { mode: 'search', query: 'sunset sky', setQuery: vi.fn(), setMode: vi.fn(), clear: vi.fn(), isActive: true, resultCount: 2 };
    render(<TooltipProvider><FloatingToolbar visible filter={'all' as never} setFilter={() => undefined} sort="name" setSort={() => undefined} search={search as never} scrollTop={null} /></TooltipProvider>);
    const field = screen.getByRole('textbox', { name: 'Search in this folder' }) as HTMLInputElement;
    field.setSelectionRange(field.value.length, field.value.length);
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 'sunset sky'.length]);
    act(() => { vi.runAllTimers(); });
    vi.useRealTimers();
  });
});
