import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output is embedded whole by the native build and served under the
// app scheme, so everything is one bundle, one stylesheet and the static files
// of .assets (fonts, brand pictures), all at root-absolute paths.
export default defineConfig({
  base: '/',
  publicDir: '.assets',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    sourcemap: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
});
