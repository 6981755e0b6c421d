import { act, fireEvent, render, screen } from "@testing-library/react";
import { atom } from "jotai";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { memoryControl } from "../../account/db";
import { freshStore } from "../../test/jotai";
import { currentSidebarAppAtom, showRightSidebarAtom, SidebarApp } from "./atoms";
import { RightSidebar } from "./RightSidebar";
import { SidebarOverlay } from "./SidebarOverlay";

const call = vi.hoisted(() => ({ inCallAtom: null as unknown }));
vi.mock("../voice", async () => {
  const { atom: makeAtom } = await import("jotai");
  call.inCallAtom = makeAtom(false);
  return { isInVoiceCallAtom: call.inCallAtom, VoiceChatPanel: () => <p>voice panel</p> };
});

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

function renderSidebar(currentApp: SidebarApp, { visible = true } = {}) {
  const { store, wrapper } = freshStore();
  const onAppChange = vi.fn();
  const view = render(
    <RightSidebar visible={visible} currentApp={currentApp} onAppChange={onAppChange} hasOpenBook onLocationChange={vi.fn()} />,
    { wrapper },
  );
  return { store, onAppChange, ...view };
}

beforeEach(() => setWidth(1366));
afterEach(() => {
  localStorage.clear();
  memoryControl()!.reset();
});

describe("the right side bar", () => {
  test("renders nothing while hidden", () => {
    const { container } = renderSidebar(SidebarApp.Chat, { visible: false });
    expect(container).toBeEmptyDOMElement();
  });

  test.each([
    [SidebarApp.Chat, () => screen.getByText("Sign in to view and join new chats.")],
    [SidebarApp.Artifacts, () => screen.getByText("Sign in to view and create artifacts for your books.")],
    [SidebarApp.VoiceChat, () => screen.getByText("voice panel")],
    [SidebarApp.Feedback, () => screen.getByPlaceholderText("Share your thoughts...")],
  ])("shows the %s app, its tab pressed", (app, shown) => {
    renderSidebar(app);
    expect(shown()).toBeInTheDocument();
    const pressed = screen.getAllByRole("button", { pressed: true }).map((button) => button.getAttribute("aria-label"));
    expect(pressed).toEqual([{ chat: "Chat", artifacts: "Artifacts", voicechat: "Voice Chat", feedback: "Feedback" }[app]]);
  });

  test("the tabs choose the app", () => {
    const { onAppChange } = renderSidebar(SidebarApp.Chat);
    for (const label of ["Artifacts", "Voice Chat", "Feedback", "Chat"]) fireEvent.click(screen.getByRole("button", { name: label }));
    expect(onAppChange.mock.calls.flat()).toEqual(["artifacts", "voicechat", "feedback", "chat"]);
  });

  test("the voice tab glows while a call runs behind another app", () => {
    const { store } = renderSidebar(SidebarApp.Chat);
    const voice = () => screen.getByRole("button", { name: "Voice Chat" });
    expect(voice().className).not.toContain("text-green-500");
    act(() => store.set(call.inCallAtom as ReturnType<typeof atom<boolean>>, true));
    expect(voice().className).toContain("text-green-500");
    expect(voice().querySelector(".animate-pulse")).not.toBeNull();
  });

  test("a wide window gives a column of the stored width with a drag strip", () => {
    localStorage.setItem("rightSideBarWidthAtom", "320");
    renderSidebar(SidebarApp.Chat);
    expect(screen.getByRole("complementary", { name: "Reader sidebar" })).toHaveStyle({ width: "320px" });
    expect(screen.getByRole("separator", { name: "Resize sidebar" })).toBeInTheDocument();
  });

  test("a window narrower than 1024 pixels gets the full width and no drag strip", () => {
    setWidth(1023);
    renderSidebar(SidebarApp.Chat);
    expect(screen.getByRole("complementary", { name: "Reader sidebar" })).toHaveStyle({ width: "100%" });
    expect(screen.queryByRole("separator")).toBeNull();
  });
});

describe("the side bar state", () => {
  test("defaults: both side bars shown, the chat in front", () => {
    const { store } = freshStore();
    expect(store.get(showRightSidebarAtom)).toBe(true);
    expect(store.get(currentSidebarAppAtom)).toBe("chat");
  });

  test("survives a restart through local storage", async () => {
    const { store } = freshStore();
    store.set(currentSidebarAppAtom, SidebarApp.Feedback);
    store.set(showRightSidebarAtom, false);
    expect(localStorage.getItem("currentSidebarApp")).toBe('"feedback"');
    vi.resetModules();
    const restarted = await import("./atoms");
    const next = freshStore().store;
    expect(next.get(restarted.currentSidebarAppAtom)).toBe("feedback");
    expect(next.get(restarted.showRightSidebarAtom)).toBe(false);
  });
});

describe("the narrow window's sheet", () => {
  test.each(["left", "right"] as const)("on the %s closes from its backdrop, not from itself", (side) => {
    const onClose = vi.fn();
    render(
      <SidebarOverlay side={side} onClose={onClose}>
        <button type="button">inside</button>
      </SidebarOverlay>,
    );
    fireEvent.click(screen.getByRole("button", { name: "inside" }));
    expect(onClose).not.toHaveBeenCalled();
    const sheet = screen.getByRole("button", { name: "inside" }).parentElement!;
    expect(sheet.className).toContain(side === "left" ? "left-0 border-r" : "right-0 border-l");
    fireEvent.click(sheet.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
