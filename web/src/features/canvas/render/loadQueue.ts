// Bounded loading: at most `limit` loads at once, a failed load tried again
// after a pause, then given up. Counts what it did so the ready state and
// the benchmarks can read it.
export interface LoadQueueOptions<T> {
  limit: number;
  attempts: number;
  retryDelayMs: number;
  load: (key: string, url: string) => Promise<T>;
  onLoaded: (key: string, value: T) => void;
  onFailed: (key: string, error: unknown) => void;
}

export class LoadQueue<T> {
  private waiting: Array<{ key: string; url: string; attempt: number }> = [];
  private active = 0;
  private known = new Set<string>();
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private closed = false;
  queued = 0;
  finished = 0;
  peakActive = 0;

  constructor(private readonly o: LoadQueueOptions<T>) {}

  get inFlight(): number { return this.active; }
  has(key: string): boolean { return this.known.has(key); }

  add(key: string, url: string): void {
    if (this.known.has(key) || this.closed) return;
    this.known.add(key);
    this.queued += 1;
    this.waiting.push({ key, url, attempt: 1 });
    this.pump();
  }

  private pump(): void {
    while (!this.closed && this.active < this.o.limit && this.waiting.length > 0) {
      const job = this.waiting.shift()!;
      this.active += 1;
      this.peakActive = Math.max(this.peakActive, this.active);
      this.o.load(job.key, job.url).then(
        (value) => { this.active -= 1; if (this.closed) return; this.finished += 1; this.o.onLoaded(job.key, value); this.pump(); },
        (error: unknown) => {
          this.active -= 1;
          if (this.closed) return;
          if (job.attempt < this.o.attempts) {
            const t = setTimeout(() => { this.timers.delete(t); this.waiting.push({ ...job, attempt: job.attempt + 1 }); this.pump(); }, this.o.retryDelayMs);
            this.timers.add(t);
          } else {
            this.finished += 1;
            this.o.onFailed(job.key, error);
          }
          this.pump();
        },
      );
    }
  }

  close(): void {
    this.closed = true;
    this.waiting = [];
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}
