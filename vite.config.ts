import { defineConfig, type Plugin } from 'vite';

// Node's process, without pulling in Node's type definitions for the page.
declare const process: { env: Record<string, string | undefined> };

// The page is one HTML entry, one script module and one style sheet; the
// shell embeds exactly these files. JSX settings come from tsconfig.json.
// The solver's loader names its .wasm file beside the script, but the page
// receives those bytes inlined into the script module and may not fetch its
// own files, so the separate copy would only be dead weight in the program.
const dropSeparateWasm: Plugin = {
  name: 'drop-separate-wasm',
  generateBundle(_options, bundle) {
    for (const file of Object.keys(bundle)) if (file.endsWith('.wasm')) delete bundle[file];
  },
};

// The update server's host is a build setting of the program (CMake's
// QB_UPDATE_HOST, handed over when the build runs Vite); the fallback serves
// a page built or served by hand.
const updateHost = process.env.QB_UPDATE_HOST ?? 'updates.quiltbox.io';

export default defineConfig({
  plugins: [dropSeparateWasm],
  define: { __QB_UPDATE_HOST__: JSON.stringify(updateHost) },
  root: 'ui/editor',
  base: './',
  build: {
    outDir: process.env.QB_UI_OUT ?? '../../build/ui',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    // One script module by design; the inlined solver makes it a few megabytes.
    chunkSizeWarningLimit: 8192,
    rollupOptions: { output: { inlineDynamicImports: true, entryFileNames: 'app.js', assetFileNames: '[name][extname]' } },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
