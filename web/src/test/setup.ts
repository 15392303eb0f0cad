import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { resetConnectionForTests } from '../platform/connection';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  resetConnectionForTests();
  // Some suites run in plain node (no DOM).
  if (typeof window === 'undefined') return;
  cleanup();
  window.history.replaceState(null, '', '/');
});
