// Page tests that connect browser pages by WebRTC: run by tests/pages/netns/run.mjs inside a
// network namespace that holds only loopback, so no candidate ever leaves this machine.
import { defineConfig } from 'vitest/config';
import { versionDefine } from './appVersion.config.ts';

export default defineConfig({
  define: versionDefine,
  test: {
    include: ['tests/pages/netns/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/globalSetup.ts'],
    testTimeout: 90_000,
    hookTimeout: 90_000,
    maxWorkers: 1,
  },
});
