import { defineConfig } from 'vitest/config';

// JSX settings come from tsconfig.json. Speed is the benchmarks' business: the
// property tests do a fixed amount of solving, which on a loaded two-core
// machine can take several times the default five seconds.
export default defineConfig({
  test: { include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'], testTimeout: 30000 },
});
