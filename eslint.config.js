// The JavaScript outside ui/ (which has its own config): tests, the local
// service, scripts and benchmarks run on Node; the page scripts the host
// injects run in the web view.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['ui/', '**/node_modules/', 'build*/', 'bench/.out/', 'e2e/.artifacts/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,mjs,cjs}'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: { ...globals.node } },
    // `const { dropped, ...kept } = x` is how a field is left out of a copy.
    rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] },
  },
  {
    files: ['host/**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
];
