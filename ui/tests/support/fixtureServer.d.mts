export function removeEscapeChars(text: string): string;
export function startFixtureServer(o: {
  distDir: string;
  library: () => unknown;
  settings?: Record<string, unknown>;
  systemInfo?: Record<string, unknown>;
  files?: Map<string, Buffer>;
  hostBpm?: number;
  port?: number;
  packSummary?: boolean;
  analysed?: (alcPath: string, ordinal: number) => boolean;
}): Promise<{ url: string; close: () => Promise<void> }>;
