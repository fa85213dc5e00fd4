import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The workers the test run granted this suite (scripts/granted-processors); by hand, Vitest's own
// choice.
const granted = Number(process.env.BRIMVALE_TEST_PROCESSORS);

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    ...(granted > 0 ? { maxWorkers: granted } : {}),
    // Room for a busy machine, where make test runs these beside every other suite and a render
    // can wait seconds for the processor: the limit only catches a test that hangs, and lies above
    // the waits' own (src/test/setup.ts), so that a wait that gives up says what it waited for.
    testTimeout: 60000,
  },
});
