// Builds the interface for the end-to-end app: the same sources and Vite
// configuration as the product, with the loopback settings, into a folder of
// its own. One difference in the output: the command wrapper module
// (web/shell/commands.ts) is a chunk of its own whose exports keep their
// names, so a scenario can import the page's own `invoke` by URL and make an
// unhandled command failure the way interface code does. The library's book
// store (web/library/bookStore.ts) is one too, for the listing benchmark.
// Modules that only the scenarios use (`probes`) become entries of their own,
// /assets/<name>.js, with their exports kept; the product never has them.
// Usage: node build-interface.mjs <settings.json> <out dir>
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [settings, outDir] = process.argv.slice(2).map((path) => resolve(path));
if (!outDir) throw new Error("usage: build-interface.mjs <settings.json> <out dir>");
const web = resolve(import.meta.dirname, "../../../web");
process.env.OVREL_SETTINGS_FILE = settings;
const vite = await import(pathToFileURL(createRequire(resolve(web, "package.json")).resolve("vite")));
const commands = resolve(web, "shell/commands.ts");
const bookStore = resolve(web, "library/bookStore.ts");
const probes = {
  "read-aloud-probe": resolve(web, "read-aloud/e2eProbe.ts"),
  "history-probe": resolve(web, "history/e2eProbe.ts"),
};
await vite.build({
  root: web,
  configFile: resolve(web, "vite.config.ts"),
  logLevel: "warn",
  build: {
    outDir,
    emptyOutDir: true,
    rollupOptions: {
      input: { index: resolve(web, "index.html"), ...probes },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: (chunk) => (chunk.name in probes ? "assets/[name].js" : "assets/[name]-[hash].js"),
        minifyInternalExports: false,
        manualChunks: (id) => (id === commands ? "commands" : id === bookStore ? "book-store" : undefined),
        chunkFileNames: "assets/[name].js",
      },
    },
  },
});
