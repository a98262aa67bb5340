import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// Imports run one way: app → features → core. A feature never imports another
// feature, core imports no feature and not app. The rule sees import texts,
// not resolved files, so each folder depth gets its own "../" prefix.
const FEATURES = ['catalog', 'playback', 'social', 'settings'];
const AREAS = ['core', ...FEATURES];
const MAX_DEPTH = 5;

function forbidden(area) {
  if (area === 'core') return ['app', ...FEATURES];
  return ['app', ...FEATURES.filter((feature) => feature !== area)];
}

function importRules(area, depth, { hostDoor }) {
  const up = '\\.\\./'.repeat(depth);
  const patterns = [];
  if (area !== 'app') {
    patterns.push({
      regex: `^${up}(${forbidden(area).join('|')})(/|$)`,
      message:
        area === 'core'
          ? 'core/ imports no feature and not app/: move what both need into core/.'
          : `${area}/ imports no other feature and not app/: what two features share lives in core/.`,
    });
  }
  if (hostDoor) {
    patterns.push({
      // The host's raw door: everything else calls the typed wrappers.
      regex: '(^|/)host$',
      importNames: ['invoke', 'listen', 'Channel'],
      message: 'Call a typed wrapper of core/host*.ts (one per host operation), not invoke/listen.',
    });
  }
  return patterns.length ? { 'no-restricted-imports': ['error', { patterns }] } : {};
}

function layerConfigs() {
  const configs = [];
  for (const area of ['app', ...AREAS]) {
    for (let depth = 1; depth <= MAX_DEPTH; depth++) {
      const dirs = '*/'.repeat(depth - 1);
      configs.push({
        files: [`src/${area}/${dirs}*.{ts,tsx}`],
        rules: importRules(area, depth, { hostDoor: true }),
      });
      // Tests may speak the bridge protocol, but keep the import direction.
      configs.push({
        files: [`src/${area}/${dirs}*.test.{ts,tsx}`],
        rules: { 'no-restricted-imports': 'off', ...importRules(area, depth, { hostDoor: false }) },
      });
    }
  }
  configs.push({ files: ['src/core/host*.ts'], rules: importRules('core', 1, { hostDoor: false }) });
  return configs;
}

export default tseslint.config(
  { ignores: ['dist', 'generated', 'node_modules'] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  ...layerConfigs(),
);
