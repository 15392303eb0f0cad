// Keeps a render error inside its own area, labelled for the log.
import { Component, type ReactNode } from 'react';
import { logger } from '../libs/logger';

export class ErrorBoundary extends Component<{ label: string; fallback?: ReactNode; children: ReactNode }, { failed: Error | null }> {
  override state = { failed: null as Error | null };

  static getDerivedStateFromError(failed: Error) {
    return { failed };
  }

  override componentDidCatch(error: Error) {
    logger.error(`[ErrorBoundary:${this.props.label}]`, error);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return this.props.fallback ?? (
      <div className="screen"><div className="centered" role="alert"><h2>Something went wrong</h2><p className="mono">{this.state.failed.message}</p></div></div>
    );
  }
}
