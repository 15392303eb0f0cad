// Keeps a render error inside its own area: logs it under its label and shows
// the area's fallback until reset (by the fallback, or a new resetKey).
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logger } from '../libs/logger';

export interface ErrorBoundaryProps {
  label?: string;
  resetKey?: unknown;
  fallback: (error: Error, reset: () => void) => ReactNode;
  onError?: (error: Error, info: ErrorInfo) => void;
  children: ReactNode;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { error: Error | null }> {
  override state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: Error, info: ErrorInfo) {
    const head = this.props.label ? `[ErrorBoundary:${this.props.label}]` : '[ErrorBoundary]';
    logger.error(head, error.message, error.stack ?? '', info.componentStack ?? '');
    this.props.onError?.(error, info);
  }

  override componentDidUpdate(previous: ErrorBoundaryProps) {
    if (this.state.error && !Object.is(previous.resetKey, this.props.resetKey)) this.reset();
  }

  reset = () => this.setState({ error: null });

  override render() {
    if (!this.state.error) return this.props.children;
    return this.props.fallback(this.state.error, this.reset);
  }
}
