import { defineConfig } from 'vitest/config';

// JSX settings come from tsconfig.json.
export default defineConfig({
  test: { include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'] },
});
