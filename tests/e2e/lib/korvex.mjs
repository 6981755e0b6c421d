// A generated Korvex voice model installed where the app looks for the
// default model, for scenarios and benchmarks that read aloud. Random weights:
// it speaks noise, at the speed of the chosen shape ("tiny" renders slowly
// and long: about 6 s and 32 s of audio per sentence).
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { identifier, repoRoot } from "./app.mjs";

const maker = join(repoRoot, "build/runtime/korvex-tts/korvex-make-model");

/** The sentence the generator fits a model's end of speech to. */
export const CALIBRATION_SENTENCE = "The quick brown fox jumps over the lazy dog by the river.";

/** The model folder of the default voice model under the home's data folder. */
export const korvexModelFolder = (home) => join(home.data, identifier, "kokoro-models", "korvex-en-35m-weights-v1");

/**
 * Writes a generated model of `shape` (two voices) into the home's models
 * folder. With `speechFrames`, the first voice stops speaking after that many
 * frames (12.5 a second) of the generator's calibration sentence
 * (`CALIBRATION_SENTENCE`); other text speaks until the frame limit.
 */
export function installKorvexModel(home, shape = "tiny", speechFrames = undefined) {
  if (!existsSync(maker)) throw new Error(`no ${maker}: build the project first`);
  const scratch = mkdtempSync(join(tmpdir(), "korvex-model-"));
  try {
    const [first, second] = [join(scratch, "a"), join(scratch, "b")];
    execFileSync(maker, [shape, first, "7", ...(speechFrames ? [String(speechFrames)] : [])]);
    execFileSync(maker, [shape, second, "8"]);
    const folder = korvexModelFolder(home);
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(first, "weights.safetensors"), join(folder, "korvex-en-35m.fp16.safetensors"));
    copyFileSync(join(first, "tokenizer.model"), join(folder, "tokenizer.model"));
    copyFileSync(join(first, "voice.npy"), join(folder, "korvex-en-f1.npy"));
    copyFileSync(join(second, "voice.npy"), join(folder, "korvex-en-m1.npy"));
    writeFileSync(join(folder, "WEIGHTS_LICENSE.md"), "Generated test weights.\n");
    return folder;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
