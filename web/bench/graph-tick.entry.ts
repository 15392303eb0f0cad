// Bundled into the page by graph-tick.bench.ts.
import { tickFigures } from './graphTick';

(window as unknown as { graphTickFigures: typeof tickFigures }).graphTickFigures = tickFigures;
