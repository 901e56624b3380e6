import type { NativeContract } from '../../src/nativeContract';
export function installBridgeStandIn(contract: NativeContract): void;
