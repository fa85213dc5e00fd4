import { defineConfig } from 'vitest/config';

// Browser tests: Debian's Chromium driven by playwright-core against the built
// page (dist) served from loopback, with a fake bridge injected before the page.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.spec.ts'],
    globalSetup: ['e2e/harness/global-setup.ts'],
    // Generous limits for a shared, busy machine, where every step waits on a starved browser; the
    // tests time nothing (the page runs on a fake clock).
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: true,
    maxWorkers: 3,
  },
});
