// The page's lint rules. Imports flow one way, views -> store -> api -> shell bridge, with the
// text tables below all of them; test helpers serve tests only; no module imports itself round
// a cycle. Formatting is prettier's alone (.prettierrc.json), so no rule here concerns layout.
import js from '@eslint/js'
import { createNodeResolver, importX } from 'eslint-plugin-import-x'
import reactHooks from 'eslint-plugin-react-hooks'
import globals from 'globals'
import tseslint from 'typescript-eslint'

// Each folder of src/ and the folders it must not import from.
const above = {
  shell: ['api', 'store', 'views', 'texts'],
  api: ['store', 'views'],
  store: ['views', 'shell'],
  views: ['api', 'shell'],
  texts: ['shell', 'api', 'store', 'views'],
}
const zones = Object.entries(above).flatMap(([target, folders]) =>
  folders.map((from) => ({
    target: `./src/${target}`,
    from: `./src/${from}`,
    message: `${target}/ may not import ${from}/: imports flow views -> store -> api -> shell.`,
  })),
)

export default tseslint.config(
  { ignores: ['dist/', 'e2e/out/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    plugins: { 'import-x': importX },
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    settings: {
      // The cycle check reads every imported module, which needs the TypeScript parser.
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { includeTypes: true }],
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            ...zones,
            {
              target: './src',
              from: './src/testing',
              message: 'testing/ holds fakes for the tests.',
            },
          ],
        },
      ],
    },
  },
  {
    // Tests and their fakes set up every layer they need.
    files: ['src/**/*.test.{ts,tsx}', 'src/testing/**'],
    rules: { 'import-x/no-restricted-paths': 'off' },
  },
)
