// The layers of web/src and what each may import; web/src/README.md explains them.
// Checked by `npm run check:layers` (part of `npm run build`).
const TEST = '[.](test|testkit)[.]tsx?$|^src/test/';
const PLATFORM = '^src/platform/';
const BASE = '^src/(libs|stores|ui)/';
const FRAME = '^src/frame/';
const SHARED = '^src/shared/';
const SCREENS = '^src/screens/';
const FEATURES = '^src/features/';
const TOP = '^src/(app/|main[.]tsx$|boot[.]ts$)';
const FEATURE_INSIDE = '^src/features/[^/]+/.+';
const FACE = '^src/features/[^/]+/index[.]ts$';
// Fills the frame's slots when loaded.
const REGISTER = ['^src/features/[^/]+/register[.]tsx?$', '^src/features/[^/]+/[^/]+/register[.]tsx?$'];

// Everything a layer may not import: the layers above it.
const above = {
  platform: [BASE, FRAME, SHARED, SCREENS, FEATURES, TOP],
  base: [FRAME, SHARED, SCREENS, FEATURES, TOP],
  frame: [SHARED, SCREENS, FEATURES, TOP],
  shared: [SCREENS, FEATURES, TOP],
  screens: [FEATURES, TOP],
  features: [TOP],
};
const layer = { platform: PLATFORM, base: BASE, frame: FRAME, shared: SHARED, screens: SCREENS, features: FEATURES };

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'Files that import each other, directly or around a ring.',
      severity: 'error',
      from: { path: '^src/' },
      to: { circular: true },
    },
    ...Object.entries(above).map(([name, forbidden]) => ({
      name: `upward-from-${name}`,
      comment: `${name} imports only its own layer and the layers below it.`,
      severity: 'error',
      from: { path: layer[name] },
      to: { path: forbidden },
    })),
    {
      name: 'past-a-face',
      comment:
        'Another folder reaches a feature through its index.ts only. Tests may reach further, to set a peer up; ' +
        "a lazy import() may name a page's own file, which a face would otherwise pull into the importer's chunk.",
      severity: 'error',
      from: { path: '^src/', pathNot: [TEST, FEATURES, TOP] },
      to: { path: FEATURE_INSIDE, pathNot: FACE, dependencyTypesNot: ['dynamic-import'] },
    },
    {
      name: 'past-a-face-from-the-top',
      comment: "The same from app/, but for each feature's register module, which the shell's composition loads in its own order.",
      severity: 'error',
      from: { path: TOP, pathNot: TEST },
      to: { path: FEATURE_INSIDE, pathNot: [FACE, ...REGISTER], dependencyTypesNot: ['dynamic-import'] },
    },
    {
      name: 'past-a-face-between-features',
      comment: 'The same between two features.',
      severity: 'error',
      from: { path: '^src/features/([^/]+)/', pathNot: TEST },
      to: {
        path: FEATURE_INSIDE,
        pathNot: ['^src/features/$1/', FACE],
        dependencyTypesNot: ['dynamic-import'],
      },
    },
    {
      name: 'test-support-in-tests-only',
      comment: 'The fakes in src/test and the testkits serve tests, never the product.',
      severity: 'error',
      from: { path: '^src/', pathNot: TEST },
      to: { path: TEST },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^(node_modules|dist)/' },
    tsConfig: { fileName: 'tsconfig.json' },
    // Type-only imports are arrows too: they tie the files together as much as values do.
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
  },
};
