// The set-up every suite behind the fake bridge starts from. Kept apart from
// fakeBridge.ts: that module feeds the mocked invoke, so it must not load the
// data layer itself; import this one after it.
import { resetDbNativeForTests } from '../libs/db/facade';
import { bindNative, type Native } from '../libs/native';
import { bridge, fakeNative } from './fakeBridge';

/**
 * No handlers, no recorded calls, no database binding left from the previous
 * test, and `native` (a fake with an empty disk unless given) bound.
 */
export function resetFakeBackend(native: Native = fakeNative()): Native {
  bridge.reset();
  resetDbNativeForTests();
  bindNative(native);
  return native;
}
