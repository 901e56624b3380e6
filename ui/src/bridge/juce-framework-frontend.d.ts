// Types for the parts of JUCE's JavaScript bridge (modules/juce_gui_extra/native/javascript)
// that this interface uses.
declare module 'juce-framework-frontend' {
  export function getNativeFunction(name: string): (...args: unknown[]) => Promise<unknown>;
  export function getBackendResourceAddress(path: string): string;
}

interface JuceBackend {
  addEventListener(eventId: string, fn: (payload: unknown) => void): [string, number];
  removeEventListener(token: [string, number]): void;
  emitEvent(eventId: string, payload: unknown): void;
  emitByBackend(eventId: string, payloadJson: string): void;
}

interface Window {
  __JUCE__?: {
    backend: JuceBackend;
    initialisationData: Record<string, unknown[]>;
    postMessage: (message: string) => void;
  };
}
