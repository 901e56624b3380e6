import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/browser/**/*.test.ts'],
    globalSetup: ['tests/browser/globalSetup.ts'],
    environment: 'node',
    // One Chromium at a time: the machine is small and shared.
    fileParallelism: false,
    // Generous: a development server may answer slowly, and the machine is shared.
    // Waits poll for what they wait for, with a ceiling far above a quiet
    // machine's time, so that a busy machine is slow, not failing.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 60_000 } },
  },
});
