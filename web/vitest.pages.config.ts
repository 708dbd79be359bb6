// Page tests: Debian's Chromium against the already-built app in web/dist.
import { defineConfig } from 'vitest/config';
import { versionDefine } from './appVersion.config.ts';

export default defineConfig({
  define: versionDefine,
  test: {
    include: ['tests/pages/**/*.test.ts'],
    exclude: ['tests/pages/netns/**'],
    environment: 'node',
    globalSetup: ['tests/pages/globalSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 90_000,
    // Every file drives the one shared browser; keep the load modest on small machines.
    maxWorkers: 2,
  },
});
