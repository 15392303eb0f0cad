// The layout worker: its operations offered over the message channel.
import { expose } from 'comlink';
import { SimulationWorkerCore } from './workerCore';

const core = new SimulationWorkerCore();

const api = {
  init: (a: Parameters<SimulationWorkerCore['init']>[0]) => core.init(a),
  setTopology: (a: Parameters<SimulationWorkerCore['setTopology']>[0]) => core.setTopology(a),
  setEdges: (edges: Parameters<SimulationWorkerCore['setEdges']>[0]) => core.setEdges(edges),
  warmup: (a: { steps: number }) => core.warmup(a),
  warmupUntilSettled: (o: Parameters<SimulationWorkerCore['warmupUntilSettled']>[0]) => core.warmupUntilSettled(o),
  patchConfig: (p: Parameters<SimulationWorkerCore['patchConfig']>[0]) => core.patchConfig(p),
  wake: () => core.wake(),
  dispose: () => core.dispose(),
  counters: () => core.counters(),
};

export type SimulationWorkerApi = typeof api;

expose(api);
