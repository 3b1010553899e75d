import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['build/**', 'node_modules/**'] },
  ...tseslint.configs.recommended,
  {
    // The layout engine is pure functions on plain records: no DOM, no
    // framework and no bridge, so it runs the same in the page, tests and Node.
    files: ['ui/layout/**/*.ts'],
    languageOptions: { globals: {} },
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [
          { group: ['preact', 'preact/*', '@preact/*'], message: 'The layout engine has no UI framework.' },
          { group: ['**/editor/**', '../editor', '../editor/*'], message: 'The layout engine does not reach the editor or the bridge.' },
          { group: ['node:*', 'fs', 'fs/*', 'path', 'module', 'url', 'os', 'child_process'], message: 'The layout engine runs in the page: no Node modules.' },
        ],
      }],
      'no-restricted-globals': ['error', 'window', 'document', 'navigator', 'localStorage', 'HTMLElement', 'process', 'require'],
    },
  },
);
