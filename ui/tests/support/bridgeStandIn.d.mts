export function installBridgeStandIn(): void;
