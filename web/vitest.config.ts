import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Room for a busy machine, where make test runs these beside every other suite and a render
    // can wait seconds for the processor: the limit only catches a test that hangs.
    testTimeout: 30000,
  },
});
