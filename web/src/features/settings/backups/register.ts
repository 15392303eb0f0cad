// The main window's frame runs the heartbeat and the periodic snapshots.
import { shellSlots } from '../../../frame/slots';
import { usePeriodicSnapshot, usePresenceHeartbeat } from './backupTimers';

shellSlots.setState((s) => ({ mountHooks: [...s.mountHooks, usePresenceHeartbeat, usePeriodicSnapshot] }));
