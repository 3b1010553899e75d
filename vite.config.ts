import { defineConfig } from 'vite';

// Node's process, without pulling in Node's type definitions for the page.
declare const process: { env: Record<string, string | undefined> };

// The page is one HTML entry, one script module and one style sheet; the
// shell embeds exactly these files. JSX settings come from tsconfig.json.
export default defineConfig({
  root: 'ui/editor',
  base: './',
  build: {
    outDir: process.env.QB_UI_OUT ?? '../../build/ui',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: { output: { inlineDynamicImports: true, entryFileNames: 'app.js', assetFileNames: '[name][extname]' } },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
