import { defineConfig } from 'vitest/config';

// JSX settings come from tsconfig.json. Speed is the benchmarks' business: the
// property tests do a fixed amount of solving, which on a loaded two-core
// machine can take several times the default five seconds.
export default defineConfig({
  // The program's build names the update host; page tests get one of their own.
  define: { __QB_UPDATE_HOST__: JSON.stringify('updates.quiltbox.test') },
  // The style sheet's text reaches its tests (the dark style's contrast).
  test: { include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'], testTimeout: 30000, css: { include: [/style\.css/] } },
});
