import { createStore } from "jotai";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TTS_MODEL_OPTIONS, type TtsModelId } from "./models";
import {
  clampSpeakerIdForModel,
  findFasterTtsModel,
  formatTtsPlaybackRate,
  getSpeakerForModel,
  getTtsModelsToKeep,
  getVoiceBySpeakerId,
  getVoicesForModel,
  isTtsPlaybackRateUnsustainable,
  maxSustainableTtsPlaybackRate,
  resolveTtsEngine,
  resolveTtsPlaybackRate,
  savedTtsSettingsHaveModel,
  TTS_SETTINGS_STORAGE_KEY,
} from "./settings";

describe("voice catalogue", () => {
  it("lists every model's voices in order, with the default voices", () => {
    const table = TTS_MODEL_OPTIONS.map(({ id, name }) => [
      name,
      getVoicesForModel(id).map((v) => `${v.speakerId} ${v.key} ${v.label} ${v.description} ${v.subtitle}`),
      clampSpeakerIdForModel(id, undefined),
    ]);
    expect(table).toEqual([
      [
        "Kitten",
        [
          "0 expr-voice-2-m Jasper Warm / steady English",
          "1 expr-voice-2-f Bella Clear / balanced English",
          "2 expr-voice-3-m Bruno Deep / calm English",
          "5 expr-voice-4-f Rosie Soft / clear English",
          "7 expr-voice-5-f Kiki Light / friendly English",
        ],
        1,
      ],
      [
        "Supertonic",
        [
          "0 speaker_0 Clara Grounded / clear English",
          "2 speaker_2 Maya Warm / expressive English",
          "4 speaker_4 Helen Deep / composed English",
          "5 speaker_5 Leo Bright / articulate English",
          "8 speaker_8 Milo Soft / lively English",
        ],
        0,
      ],
      ["Korvex", ["0 korvex-en-f1 Nora Bright / clear English", "1 korvex-en-m1 Owen Deep / calm English"], 0],
    ]);
    expect(getVoiceBySpeakerId("korvex_en_35m", 3)).toBeUndefined();
  });

  it.each<[TtsModelId, unknown, number]>([
    ["kitten_mini_en_v0_8", 3, 1],
    ["kitten_mini_en_v0_8", 7, 7],
    ["supertonic_3_int8", 8, 8],
    ["supertonic_3_int8", 1, 0],
    ["korvex_en_35m", 1, 1],
    ["korvex_en_35m", Number.NaN, 0],
    ["korvex_en_35m", "1", 0],
  ])("clamps speaker %s/%s to %s", (model, id, expected) => {
    expect(clampSpeakerIdForModel(model, id)).toBe(expected);
  });

  it("takes the speaker of the current model, else the one last chosen, else the default", () => {
    const settings = { modelId: "korvex_en_35m", speakerId: 1, lastSpeakerIdByModel: { supertonic_3_int8: 4, kitten_mini_en_v0_8: 99 } };
    expect(getSpeakerForModel(settings, "korvex_en_35m")).toBe(1);
    expect(getSpeakerForModel(settings, "supertonic_3_int8")).toBe(4);
    expect(getSpeakerForModel(settings, "kitten_mini_en_v0_8")).toBe(1);
    expect(getSpeakerForModel({ modelId: "gone" }, "korvex_en_35m")).toBe(0);
  });
});

describe("speeds", () => {
  it.each<[unknown, number]>([
    ["fast", 1],
    [Number.NaN, 1],
    [undefined, 1],
    [3, 2],
    [0.5, 1],
    [1.3, 1.3],
    [1.75, 1.75],
  ])("resolves %s to %s", (value, rate) => expect(resolveTtsPlaybackRate(value)).toBe(rate));

  it.each<[unknown, number]>([
    [0.3, 2],
    [0.5, 1.5],
    [0.6, 1.25],
    [0.9, 1],
    [undefined, 2],
    [0, 2],
    [-1, 2],
    [Number.POSITIVE_INFINITY, 2],
  ])("render speed %s sustains up to %sx", (speed, rate) => expect(maxSustainableTtsPlaybackRate(speed)).toBe(rate));

  it.each<[number, unknown, boolean]>([
    [1, 5, false],
    [1.5, 0.6, false],
    [1.75, 0.6, true],
    [2, 0.5, true],
    [2, undefined, false],
  ])("rate %s at render speed %s is unsustainable: %s", (rate, speed, expected) =>
    expect(isTtsPlaybackRateUnsustainable(rate, speed)).toBe(expected),
  );

  it("formats rates", () => {
    expect([1, 1.25, 1.5, 1.75, 2, 1.333].map(formatTtsPlaybackRate)).toEqual(["1x", "1.25x", "1.5x", "1.75x", "2x", "1.33x"]);
  });

  it("finds a model that reads faster here", () => {
    const ids = TTS_MODEL_OPTIONS.map((option) => option.id);
    expect(findFasterTtsModel("korvex_en_35m", ids, { korvex_en_35m: 0.6, supertonic_3_int8: 0.3 })).toEqual({
      id: "supertonic_3_int8",
      measured: true,
      maxRate: 2,
    });
    expect(findFasterTtsModel("korvex_en_35m", ["korvex_en_35m", "kitten_mini_en_v0_8"], { korvex_en_35m: 0.6 })).toEqual({
      id: "kitten_mini_en_v0_8",
      measured: false,
      maxRate: 2,
    });
    // Measured but no faster: none.
    expect(findFasterTtsModel("korvex_en_35m", ids, { korvex_en_35m: 0.6, supertonic_3_int8: 0.6, kitten_mini_en_v0_8: 0.9 })).toBeNull();
    // Of two measured ones the faster wins; ties keep the given order.
    expect(findFasterTtsModel("korvex_en_35m", ids, { korvex_en_35m: 0.9, kitten_mini_en_v0_8: 0.5, supertonic_3_int8: 0.3 })?.id).toBe(
      "supertonic_3_int8",
    );
    expect(findFasterTtsModel("korvex_en_35m", ids, { korvex_en_35m: 0.9, kitten_mini_en_v0_8: 0.3, supertonic_3_int8: 0.3 })?.id).toBe(
      "kitten_mini_en_v0_8",
    );
  });
});

describe("stored settings", () => {
  beforeEach(() => localStorage.clear());

  it.each<[string | null, boolean]>([
    [null, false],
    ["not json", false],
    ['{"speakerId":1}', false],
    ['{"modelId":"other"}', false],
    ["null", false],
    ['{"modelId":"supertonic_3_int8"}', true],
  ])("%s names a model: %s", (text, expected) => expect(savedTtsSettingsHaveModel(text)).toBe(expected));

  it("keeps each model once, the default first", () => {
    expect(getTtsModelsToKeep(false)).toEqual(["korvex_en_35m", "supertonic_3_int8", "kitten_mini_en_v0_8"]);
    expect(getTtsModelsToKeep(true)).toEqual(["korvex_en_35m", "kitten_mini_en_v0_8", "supertonic_3_int8"]);
  });

  it("resolves the engine by platform when none is stored", () => {
    expect([resolveTtsEngine({}, false), resolveTtsEngine({}, true), resolveTtsEngine({ engine: "native" }, false)]).toEqual([
      "downloaded",
      "native",
      "native",
    ]);
  });

  // The stored record is read when the module loads, as at a start of the interface.
  const restart = async () => {
    vi.resetModules();
    return { settings: await import("./settings"), store: createStore() };
  };

  it("remembers each model's speaker across switches and restarts", async () => {
    const { store, settings } = await restart();
    const { ttsModelIdAtom, ttsSpeakerIdAtom } = settings;
    store.set(ttsSpeakerIdAtom, 1); // Owen
    store.set(ttsModelIdAtom, "kitten_mini_en_v0_8");
    expect(store.get(ttsSpeakerIdAtom)).toBe(1); // Bella, Kitten's default
    store.set(ttsSpeakerIdAtom, 3); // not a Kitten voice
    expect(store.get(ttsSpeakerIdAtom)).toBe(1);
    store.set(ttsSpeakerIdAtom, 7);
    store.set(ttsModelIdAtom, "korvex_en_35m");
    expect(store.get(ttsSpeakerIdAtom)).toBe(1); // Owen again

    const again = await restart();
    again.store.set(again.settings.ttsModelIdAtom, "kitten_mini_en_v0_8");
    expect(again.store.get(again.settings.ttsSpeakerIdAtom)).toBe(7);
    expect(JSON.parse(localStorage.getItem(TTS_SETTINGS_STORAGE_KEY)!)).toMatchObject({
      modelId: "kitten_mini_en_v0_8",
      speakerId: 7,
      lastSpeakerIdByModel: { korvex_en_35m: 1, kitten_mini_en_v0_8: 7 },
    });
  });

  it("never rewrites a stored record on reading, and writes keep the other fields", async () => {
    const stored = '{"modelId":"gone","speakerId":42,"readAloudSpeed":"fast"}';
    localStorage.setItem(TTS_SETTINGS_STORAGE_KEY, stored);
    const { store, settings } = await restart();
    const { ttsModelIdAtom, ttsSpeakerIdAtom, ttsPlaybackRateAtom, ttsVolumeAtom, ttsSettingsAtom } = settings;
    expect([store.get(ttsModelIdAtom), store.get(ttsSpeakerIdAtom), store.get(ttsPlaybackRateAtom), store.get(ttsVolumeAtom)]).toEqual([
      "korvex_en_35m",
      0,
      1,
      1,
    ]);
    expect(store.get(ttsSettingsAtom)).toEqual(JSON.parse(stored));
    expect(localStorage.getItem(TTS_SETTINGS_STORAGE_KEY)).toBe(stored);

    store.set(ttsPlaybackRateAtom, 5);
    expect(JSON.parse(localStorage.getItem(TTS_SETTINGS_STORAGE_KEY)!)).toEqual({ modelId: "gone", speakerId: 42, readAloudSpeed: 2 });
  });
});
