// The tiny generated Korvex voice as the test build publishes it: the five
// files of lib/settings.json's Korvex table (voiceModelFiles.korvex), whose
// sizes and digests are those of korvex-make-model's "tiny" shape with seeds
// 7 and 8. A change to the model generator changes them: then the download
// fails with "… did not match the published file", and the table needs the
// new sizes and digests (sha256sum of the files korvexFiles() makes).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { identifier, repoRoot } from "./app.mjs";

const makeModel = join(repoRoot, "build/runtime/korvex-tts/korvex-make-model");
export const korvexFolder = "korvex-en-35m-weights-v1";

/** The five published files, name → contents, in the table's order. */
export function korvexFiles() {
  const scratch = mkdtempSync(join(tmpdir(), "ovrel-e2e-korvex-"));
  try {
    for (const seed of [7, 8]) execFileSync(makeModel, ["tiny", join(scratch, String(seed)), String(seed)]);
    return new Map([
      ["korvex-en-35m.fp16.safetensors", readFileSync(join(scratch, "7/weights.safetensors"))],
      ["tokenizer.model", readFileSync(join(scratch, "7/tokenizer.model"))],
      ["korvex-en-f1.npy", readFileSync(join(scratch, "7/voice.npy"))],
      ["korvex-en-m1.npy", readFileSync(join(scratch, "8/voice.npy"))],
      ["WEIGHTS_LICENSE.md", Buffer.from("Generated for tests.\n")],
    ]);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** The models root of a home from makeHome(). */
export function modelsRoot(home) {
  return join(home.data, identifier, "kokoro-models");
}

/** Puts the Korvex voice into the home as if it had been downloaded. */
export function installKorvex(home, files = korvexFiles()) {
  const folder = join(modelsRoot(home), korvexFolder);
  mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of files) writeFileSync(join(folder, name), bytes);
  return folder;
}

/**
 * A `handle` for startLoopbackServer that publishes the files under the test
 * build's Korvex address (/korvex/<name>), each response sent in pieces with a
 * pause between them so that the page sees the download progress.
 */
export function korvexRoutes(files, { pieces = 8, pauseMs = 40 } = {}) {
  return (request, response, url) => {
    const match = /^\/korvex\/([^/]+)$/.exec(url.pathname);
    const bytes = match && files.get(decodeURIComponent(match[1]));
    if (!bytes) return false;
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    const size = Math.ceil(bytes.length / pieces);
    let at = 0;
    const next = () => {
      if (at >= bytes.length) return response.end();
      response.write(bytes.subarray(at, at + size));
      at += size;
      setTimeout(next, pauseMs);
    };
    next();
    return true;
  };
}


/**
 * Like korvexRoutes, but at a steady pace: `chunkBytes` every `pauseMs`. A
 * body holds still after `holdAfter` bytes for as long as `held()` is true, so
 * a download stays in progress until the test has seen and stopped it. While
 * `failing()` is true every file answers 500.
 */
export function throttledKorvexRoutes(
  files,
  { chunkBytes = 2048, pauseMs = 80, failing = () => false, held = () => false, holdAfter = 65_536 } = {},
) {
  return (request, response, url) => {
    const match = /^\/korvex\/([^/]+)$/.exec(url.pathname);
    const bytes = match && files.get(decodeURIComponent(match[1]));
    if (!bytes) return false;
    if (failing()) {
      response.writeHead(500, { "Content-Type": "text/plain" }).end("unavailable");
      return true;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    let at = 0;
    const next = () => {
      if (response.destroyed) return;
      if (at >= bytes.length) return response.end();
      if (at >= holdAfter && held()) return setTimeout(next, pauseMs);
      response.write(bytes.subarray(at, at + chunkBytes));
      at += chunkBytes;
      setTimeout(next, pauseMs);
    };
    next();
    return true;
  };
}
