import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

/**
 * The document carries the page's background colour inline, so that its first paint is dark before
 * the stylesheet applies. The colour's one home is the stylesheet (the native build reads the same
 * line for the window and the web view).
 */
function pageBackground(): Plugin {
  const theme = readFileSync(new URL('./src/theme/base.css', import.meta.url), 'utf8');
  const colour = /^\s*--brimvale-bg:\s*(#[0-9a-fA-F]{6})\s*;/m.exec(theme)?.[1];
  if (!colour) throw new Error('src/theme/base.css gives no --brimvale-bg colour as #rrggbb');
  return {
    name: 'page-background',
    transformIndexHtml: { order: 'pre', handler: (html) => html.replace('%PAGE_BACKGROUND%', colour) },
  };
}

// The build output is embedded whole by the native build and served under the
// app scheme, so everything is one bundle, one stylesheet and the static files
// of .assets (fonts, brand pictures), all at root-absolute paths.
export default defineConfig({
  base: '/',
  publicDir: '.assets',
  plugins: [react(), pageBackground()],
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
