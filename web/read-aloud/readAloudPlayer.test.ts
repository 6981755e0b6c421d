import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAudioContext, fakeAudio } from "../test/fakeAudioContext";
import { ReadAloudPlayer, SPARE_OUTPUT_DELAY_MS, type ReadAloudStatus, type ReadAloudView } from "./readAloudPlayer";
import { ActiveTtsId } from "./ttsService";

const RATE = 24_000;

/** A version-2 packet of `seconds` of audio, as the service answers a render. */
function packet(seconds: number): ArrayBuffer {
  const count = Math.round(seconds * RATE);
  const bytes = new DataView(new ArrayBuffer(18 + 2 * count));
  bytes.setUint8(0, 2);
  bytes.setUint32(1, 1, true);
  bytes.setUint32(9, RATE, true);
  bytes.setUint32(13, count, true);
  for (let i = 0; i < count; ++i) bytes.setInt16(18 + 2 * i, 1000, true);
  return bytes.buffer;
}

async function settle() {
  for (let i = 0; i < 2000; ++i) await Promise.resolve();
}

/** The speech service: active ids as it answers them, 1 s of audio per sentence; every command logged. */
function fakeService() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  let activeId = 0;
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    if (command === "set_active_tts_id") return (activeId = Math.max(Number(args.id), activeId + 1));
    if (command === "render_tts_sentence") return packet(1);
    if (command === "get_tts_render_speed") return 0.456;
    return null;
  }) as never;
  return { calls, invoke };
}

const TEXT = ["The first sentence is here.", "A second one follows it.", "Then comes the third.", "And the last one ends it."];

/** A shown section of four sentences (split over an emphasis) and a service that renders 1 s per sentence. */
function setup(checkpoint: { sectionIndex: number; sentenceIndex: number; sentenceText: string } | null = null) {
  const doc = document;
  doc.getSelection()?.removeAllRanges();
  doc.body.innerHTML = `<p>${TEXT[0]} ${TEXT[1]}</p>\n<p>Then comes <em>the third</em>. ${TEXT[3]}</p>`;
  // The page shows the whole section.
  const top = doc.createRange();
  top.selectNodeContents(doc.body);
  const view: ReadAloudView = {
    renderer: { getContents: () => [{ doc, index: 0 }], scrollToAnchor: vi.fn() } as unknown as ReadAloudView["renderer"],
    lastLocation: { cfi: "epubcfi(/6/2!/4/2)", range: top },
    goTo: vi.fn(async () => {}),
    book: { sections: [{ linear: "yes" }] },
  };
  const { calls, invoke } = fakeService();
  const { context, factory } = fakeAudio();
  const saved = { checkpoint };
  const statuses: ReadAloudStatus[] = [];
  const errors: (string | null)[] = [];
  const settings = { engine: "downloaded" as const, modelId: "korvex_en_35m", speakerId: 0, playbackRate: 1, highlight: true, volume: 1 };
  const renderSpeeds: [string, number][] = [];
  let now = 0;
  const player = new ReadAloudPlayer({
    invoke,
    now: () => now,
    onRenderSpeed: (model, ratio) => renderSpeeds.push([model, ratio]),
    view: () => view,
    settings: () => settings,
    onStatus: (s) => statuses.push(s),
    onError: (e) => errors.push(e),
    audioContextFactory: factory,
    checkpoint: () => saved.checkpoint,
    setCheckpoint: (next) => (saved.checkpoint = next),
  });
  const count = (command: string) => calls.filter((c) => c.command === command).length;
  const selected = () => doc.getSelection()?.toString() ?? "";
  const later = (ms: number) => (now += ms);
  return { doc, view, calls, count, context, player, statuses, errors, settings, selected, saved, renderSpeeds, later };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the active render id", () => {
  it("keeps the largest id when replies arrive out of order", async () => {
    const replies: ((id: number) => void)[] = [];
    const ids = new ActiveTtsId((() => new Promise((resolve) => replies.push(resolve as (id: number) => void))) as never);
    const first = ids.advance();
    const second = ids.advance();
    replies[1](2);
    replies[0](1);
    await Promise.all([first, second]);
    expect(ids.current).toBe(2);
    const third = ids.advance();
    replies[2](10);
    await third;
    expect(ids.current).toBe(10);
  });
});

describe("reading the open section aloud", () => {
  it("renders under the active id and highlights each sentence as it is heard", async () => {
    const t = setup();
    t.player.play();
    await settle();
    const renders = t.calls.filter((c) => c.command === "render_tts_sentence");
    expect(renders.map((c) => c.args.text)).toEqual(TEXT);
    expect(renders.every((c) => c.args.requestId === 1 && c.args.offsetSeconds === 0)).toBe(true);
    const heard: string[] = [];
    for (let k = 0; k < 80 && t.player.currentStatus !== "idle"; ++k) {
      t.context.tick(100);
      await settle();
      if (t.selected() && heard.at(-1) !== t.selected()) heard.push(t.selected());
    }
    expect(heard).toEqual(TEXT);
    expect(t.statuses).toEqual(["buffering", "playing", "idle"]);
    expect(t.selected()).toBe("");
  });

  it("resumes in place after a pause, though the highlight is a selection", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.context.tick(1500);
    await settle();
    expect(t.selected()).toBe(TEXT[1]);
    t.player.play();
    expect(t.player.currentStatus).toBe("paused");
    const before = t.calls.length;
    t.player.play();
    await settle();
    expect(t.player.currentStatus).toBe("playing");
    expect(t.calls.slice(before).map((c) => c.command)).toEqual([]);
    t.context.tick(1000);
    await settle();
    expect(t.selected()).toBe(TEXT[2]);
  });

  it("starts at the user's selection, cut to begin there", async () => {
    const t = setup();
    const range = t.doc.createRange();
    const text = t.doc.body.firstChild!.firstChild!;
    range.setStart(text, TEXT[0].length + 3);
    range.setEnd(text, TEXT[0].length + 9);
    t.doc.getSelection()!.addRange(range);
    t.player.play();
    await settle();
    const renders = t.calls.filter((c) => c.command === "render_tts_sentence");
    expect(renders.map((c) => c.args.text)).toEqual(["second one follows it.", ...TEXT.slice(2)]);
  });

  it("starts the audio output once the first render is on its way, the fingerprint asked beside the active id, one render at a time", async () => {
    const t = setup();
    const host = (t.player as unknown as { host: { invoke: (c: string, a: Record<string, unknown>) => Promise<unknown> } }).host;
    const real = host.invoke;
    host.invoke = (command, args) => {
      const reply = real(command, args);
      return command === "render_tts_sentence" ? new Promise(() => {}) : reply;
    };
    t.player.play();
    expect(t.calls.map((c) => c.command)).toEqual(["set_active_tts_id", "get_tts_model_asset_hash"]);
    await settle();
    // One render in flight, however many sentences wait.
    expect(t.count("render_tts_sentence")).toBe(1);
    expect(t.count("get_tts_model_asset_hash")).toBe(1);
    expect(t.context.started).toEqual([]);
    t.context.tick(5);
    // The silent frame that starts the output, while the render is still under way.
    expect(t.context.started.map((s) => s.buffer?.length)).toEqual([1]);
  });

  it("stop cancels renders in flight, releases the audio and leaves no highlight", async () => {
    const t = setup();
    const pending = new Set<number>();
    const invoke = (t.player as unknown as { host: { invoke: (c: string, a: Record<string, unknown>) => Promise<unknown> } }).host;
    const real = invoke.invoke;
    invoke.invoke = (command, args) => {
      if (command === "render_tts_sentence" && Number(args.renderToken) > 2) {
        pending.add(Number(args.renderToken));
        return new Promise(() => {});
      }
      return real(command, args);
    };
    t.player.play();
    await settle();
    t.context.tick(500);
    await settle();
    expect(t.selected()).toBe(TEXT[0]);
    await t.player.stop();
    const cancelled = t.calls.filter((c) => c.command === "cancel_tts_render").map((c) => Number(c.args.renderToken));
    expect(cancelled.sort()).toEqual([...pending].sort());
    expect(t.calls.filter((c) => c.command === "set_active_tts_id").map((c) => c.args.id)).toEqual([1, 2]);
    expect(t.context.state).toBe("closed");
    expect(t.selected()).toBe("");
    expect(t.player.currentStatus).toBe("idle");
  });

  it("a speed change renders the heard sentence from the point reached and the rest from their start", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.context.tick(1400);
    await settle();
    const before = t.calls.length;
    t.settings.playbackRate = 1.5;
    t.player.changeRate(1.5);
    await settle();
    const renders = t.calls.slice(before).filter((c) => c.command === "render_tts_sentence");
    expect(renders.map((c) => c.args.text)).toEqual(TEXT.slice(1));
    expect(renders.every((c) => c.args.playbackRate === 1.5)).toBe(true);
    expect(Number(renders[0].args.offsetSeconds)).toBeGreaterThan(0.2);
    expect(renders.slice(1).every((c) => c.args.offsetSeconds === 0)).toBe(true);
  });

  it("asks for the render speed when audio starts, at most every 5 s", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.context.tick(1500);
    await settle();
    expect(t.count("get_tts_render_speed")).toBe(1);
    expect(t.renderSpeeds).toEqual([["korvex_en_35m", 0.46]]);
    t.later(5000);
    t.context.tick(1000);
    await settle();
    expect(t.count("get_tts_render_speed")).toBe(2);
  });

  it("keeps an audio output ready: made ahead, taken by a start, closed at its stop, made again a moment later, never during a session", async () => {
    const t = setup();
    const host = (t.player as unknown as { host: { audioContextFactory: () => AudioContext } }).host;
    const made: FakeAudioContext[] = [];
    host.audioContextFactory = () => {
      made.push(new FakeAudioContext());
      return made.at(-1) as unknown as AudioContext;
    };
    t.player.prepareAudioOutput();
    t.player.prepareAudioOutput();
    expect(made).toHaveLength(1);
    made[0].tick(5);
    expect(made[0].state).toBe("suspended");

    t.player.play();
    await settle();
    made[0].tick(100);
    expect(made).toHaveLength(1);
    expect(made[0].state).toBe("running");
    expect(t.statuses).toContain("playing");
    t.player.prepareAudioOutput();
    expect(made).toHaveLength(1);

    await t.player.stop();
    expect(made[0].state).toBe("closed");
    vi.advanceTimersByTime(SPARE_OUTPUT_DELAY_MS - 1);
    expect(made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(made).toHaveLength(2);
    t.player.play();
    await settle();
    expect(made).toHaveLength(2);
    expect(made[1].state).toBe("running");

    // A start right after a stop makes its own; no spare is made while it plays.
    await t.player.stop();
    t.player.play();
    await settle();
    expect(made).toHaveLength(3);
    vi.advanceTimersByTime(SPARE_OUTPUT_DELAY_MS);
    expect(made).toHaveLength(3);

    t.player.releaseAudioOutput();
    await t.player.stop();
    vi.advanceTimersByTime(SPARE_OUTPUT_DELAY_MS);
    expect(made).toHaveLength(3);
    expect(made.map((c) => c.state)).toEqual(["closed", "closed", "closed"]);
  });

  it("a double press starts one session", async () => {
    const t = setup();
    t.player.play();
    t.player.play();
    await settle();
    expect(t.count("set_active_tts_id")).toBe(1);
    expect(t.count("render_tts_sentence")).toBe(TEXT.length);
  });

  it.each([
    ["resumes at a checkpoint whose sentence still reads the same", TEXT[2], TEXT.slice(2)],
    ["ignores a checkpoint whose text no longer matches", "Something else.", TEXT],
  ])("%s", async (_name, sentenceText, expected) => {
    const t = setup({ sectionIndex: 0, sentenceIndex: 2, sentenceText });
    t.player.play();
    await settle();
    expect(t.calls.filter((c) => c.command === "render_tts_sentence").map((c) => c.args.text)).toEqual(expected);
    t.context.tick(500);
    await settle();
    expect(t.saved.checkpoint).toEqual({ sectionIndex: 0, sentenceIndex: TEXT.indexOf(expected[0]), sentenceText: expected[0] });
    await t.player.stop();
    expect(t.saved.checkpoint).toBeNull();
  });
});

/**
 * A book of several sections shown one at a time, as the paginator does: a
 * section opened with `goTo` gets a fresh document (an iframe's) and moves the
 * reading location there; `createDocument` makes a separate, unshown copy.
 */
function setupBook(sections: string[][]) {
  const html = (index: number) => sections[index].map((sentence) => `<p>${sentence}</p>`).join("\n");
  let shown: { doc: Document; index: number; frame: HTMLIFrameElement } | null = null;
  const visited: number[] = [];
  const pageOf = (doc: Document, from = 0) => {
    const range = doc.createRange();
    const paragraphs = doc.body.querySelectorAll("p");
    range.setStartBefore(paragraphs[from]);
    range.setEndAfter(paragraphs[paragraphs.length - 1]);
    return range;
  };
  const view: ReadAloudView = {
    renderer: {
      getContents: () => (shown ? [{ doc: shown.doc, index: shown.index }] : []),
      scrollToAnchor: vi.fn(),
    },
    lastLocation: null,
    goTo: vi.fn(async (index: number) => {
      await Promise.resolve();
      show(index);
    }) as never,
    book: {
      sections: sections.map((_, index) => ({
        linear: "yes",
        createDocument: async () => {
          const doc = document.implementation.createHTMLDocument();
          doc.body.innerHTML = html(index);
          return doc;
        },
      })),
    },
    deselect: () => shown?.doc.getSelection()?.removeAllRanges(),
  };
  const turnTo = (index: number, from = 0) => {
    view.lastLocation = { cfi: `epubcfi(/6/${2 * index + 2}!/4/${2 * from + 2})`, range: pageOf(shown!.doc, from) };
    player.locationChanged(view.lastLocation);
  };
  function show(index: number) {
    shown?.frame.remove();
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const doc = frame.contentDocument!;
    doc.body.innerHTML = html(index);
    shown = { doc, index, frame };
    visited.push(index);
    turnTo(index);
  }
  const { calls, invoke } = fakeService();
  const contexts: FakeAudioContext[] = [];
  const factory = () => {
    contexts.push(new FakeAudioContext());
    return contexts.at(-1) as unknown as AudioContext;
  };
  /** Moves the clock of the newest audio output (each session closes its own). */
  const tick = (ms: number) => contexts.at(-1)?.tick(ms);
  const saved: { checkpoint: { sectionIndex: number; sentenceIndex: number; sentenceText: string } | null } = { checkpoint: null };
  const player = new ReadAloudPlayer({
    invoke,
    view: () => view,
    settings: () => ({ engine: "downloaded", modelId: "korvex_en_35m", speakerId: 0, playbackRate: 1, highlight: true, volume: 1 }),
    onStatus: () => {},
    onError: () => {},
    audioContextFactory: factory,
    checkpoint: () => saved.checkpoint,
    setCheckpoint: (next) => (saved.checkpoint = next),
  });
  show(0);
  visited.length = 0;
  /** The shown section and its selected text, against the sentence being heard (null between sentences). */
  const state = () => {
    const { activeOrdinal } = player.coordinator.snapshot();
    const heard = activeOrdinal === null ? null : player.coordinator.sourceSentence(activeOrdinal);
    return {
      shownSection: shown!.index,
      selected: shown!.doc.getSelection()?.toString() ?? "",
      heard: heard ? { section: heard.sectionIndex, text: heard.text } : null,
    };
  };
  const rendered = () => calls.filter((c) => c.command === "render_tts_sentence").map((c) => String(c.args.text));
  const count = (command: string) => calls.filter((c) => c.command === command).length;
  return { player, tick, contexts, view, state, visited, turnTo, rendered, count, saved };
}

describe("following the book across sections", () => {
  it.each([
    ["one sentence a section", [["One begins here."], ["Two goes on."], ["Three is next."], ["Four ends it."]]],
    [
      "several sentences a section",
      [
        ["One begins here.", "One has more."],
        ["Two goes on.", "Two adds a line.", "Two ends."],
        ["Three is next."],
        ["Four starts.", "Four ends it."],
      ],
    ],
  ])("turns the page into every section, the highlight always on the shown page (%s)", async (_name, sections) => {
    const t = setupBook(sections);
    t.player.play();
    await settle();
    const heard: { section: number; text: string }[] = [];
    for (let k = 0; k < 200 && t.player.currentStatus !== "idle"; ++k) {
      t.tick(100);
      await settle();
      const { heard: now, shownSection, selected } = t.state();
      if (!now) continue;
      // Whatever is heard is on the shown page and is what is highlighted there.
      expect({ shownSection, selected }).toEqual({ shownSection: now.section, selected: now.text });
      if (heard.at(-1)?.text !== now.text) heard.push(now);
    }
    expect(heard).toEqual(sections.flatMap((texts, section) => texts.map((text) => ({ section, text }))));
    expect(t.visited).toEqual([1, 2, 3]);
    // Every section was in the source before its turn came: rendered ahead, each once.
    expect(t.rendered()).toEqual(sections.flat());
  });

  it("keeps a paused session paused when the user turns the page; play starts on the new page", async () => {
    const t = setupBook([["One begins here.", "One has more.", "One goes on.", "One ends here."], ["Two goes on."], ["Three is next."]]);
    t.player.play();
    await settle();
    t.tick(1500);
    await settle();
    t.player.play();
    expect(t.player.currentStatus).toBe("paused");
    expect(t.saved.checkpoint?.sentenceText).toBe("One has more.");
    // Later than the highlight's settle time, the user turns to the page of the third sentence.
    vi.advanceTimersByTime(2100);
    t.turnTo(0, 2);
    await settle();
    expect(t.player.currentStatus).toBe("paused");
    expect(t.player.coordinator.hasScheduler).toBe(true);
    expect(t.count("set_active_tts_id")).toBe(1);
    const before = t.rendered().length;
    t.player.play();
    await settle();
    expect(t.count("set_active_tts_id")).toBe(2);
    expect(t.contexts.map((c) => c.state)).toEqual(["closed", "running"]);
    expect(t.rendered().slice(before)[0]).toBe("One goes on.");
    t.tick(500);
    await settle();
    expect(t.state().selected).toBe("One goes on.");
    expect(t.player.currentStatus).toBe("playing");
  });

  it("resumes in place when the page a pause was made on is still shown", async () => {
    const t = setupBook([["One begins here.", "One has more."], ["Two goes on."], ["Three is next."]]);
    t.player.play();
    await settle();
    t.tick(1500);
    await settle();
    t.player.play();
    vi.advanceTimersByTime(2100);
    t.player.play();
    await settle();
    expect(t.count("set_active_tts_id")).toBe(1);
    expect(t.player.currentStatus).toBe("playing");
    t.tick(100);
    await settle();
    expect(t.state().selected).toBe("One has more.");
  });
});
