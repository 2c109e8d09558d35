// Lint for the interface: the JavaScript and TypeScript recommendations, the rules of hooks, and the layers of
// src/ (LAYERS.md): each folder imports only from the folders below it, and only through their index.ts.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Lowest first. A folder may import values from the folders before it; from those after it, `import type` only.
const layers = ["foundations", "motion", "editor", "export", "director", "shell"];
// Files that may use a lower folder's testing entry (`@/<folder>/testing`): tests and the test helpers.
const testFiles = ["**/*.test.{ts,tsx}", "**/testing.ts", "**/testing/**"];
// The deepest folder nesting under src/<folder>/ that the relative-import check covers.
const maxDepth = 5;

const alternatives = (names) => names.join("|");

/** The import restrictions of the files `depth` folders below src/<folder>/ (0: the folder's own files). */
function layerRules(folder, depth, inTests) {
  const at = layers.indexOf(folder);
  const below = layers.slice(0, at);
  const above = layers.slice(at + 1);
  const others = [...below, ...above];
  const patterns = [
    {
      regex: `^(\\.\\./){${depth + 1}}`,
      message: `A relative import may not leave src/${folder}/: import another folder as "@/<folder>".`,
    },
    {
      regex: `^@/${folder}$`,
      message: `Inside src/${folder}/, import the module itself: its index.ts is for the other folders (and would make a cycle).`,
    },
  ];
  if (above.length > 0)
    patterns.push({
      regex: `^@/(${alternatives(above)})(/testing)?$`,
      allowTypeImports: true,
      message: `The layers go ${layers.join(" < ")}: ${folder} may not import values from ${above.join(", ")} (\`import type\` may).`,
    });
  if (others.length > 0) {
    patterns.push({
      regex: `^@/(${alternatives(others)})/(?!testing$).`,
      message: 'Another folder is reached only through its index.ts: import from "@/<folder>".',
    });
    if (!inTests)
      patterns.push({
        regex: `^@/(${alternatives(others)})/testing$`,
        message: "A folder's testing entry is for tests and test helpers only.",
      });
  }
  // Dynamic imports, which the rule above does not see: across folders, a folder's index names its lazy parts.
  const slash = "\\x2F";
  const syntax = [
    {
      selector: `ImportExpression[source.value=/^@${slash}(${alternatives(others)})${slash}(?!testing$)./]`,
      message:
        "Another folder is reached only through its index.ts: its lazy parts are loaded by the loaders it exports.",
    },
  ];
  if (above.length > 0)
    syntax.push({
      selector: `ImportExpression[source.value=/^@${slash}(${alternatives(above)})(${slash}|$)/]`,
      message: `The layers go ${layers.join(" < ")}: ${folder} may not import ${above.join(", ")}.`,
    });
  return {
    "@typescript-eslint/no-restricted-imports": ["error", { patterns }],
    "no-restricted-syntax": ["error", ...syntax],
  };
}

function layerConfigs() {
  const configs = [];
  for (const folder of layers)
    for (let depth = 0; depth <= maxDepth; depth++) {
      const files = [`src/${folder}/${"*/".repeat(depth)}*.{ts,tsx}`];
      configs.push({ files, rules: layerRules(folder, depth, false) });
      configs.push({ files: testFiles.map((t) => [...files, t]), rules: layerRules(folder, depth, true) });
    }
  return configs;
}

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  ...layerConfigs(),
);
