// Page tests: Debian's Chromium against the already-built app in web/dist.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/globalSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 90_000,
    // Every file drives the one shared browser; keep the load modest on small machines.
    maxWorkers: 2,
  },
});
