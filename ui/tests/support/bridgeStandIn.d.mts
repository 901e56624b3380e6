import type { NativeContract } from '../../src/bridge/nativeContract';
export function installBridgeStandIn(contract: NativeContract): void;
