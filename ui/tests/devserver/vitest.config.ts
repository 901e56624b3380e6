import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/devserver/**/*.test.ts'],
    globalSetup: ['tests/devserver/globalSetup.ts'],
    environment: 'node',
    // One Chromium at a time against the one server.
    fileParallelism: false,
    // The server is the real one on real files: it may answer slowly on a busy machine.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 60_000 } },
  },
});
