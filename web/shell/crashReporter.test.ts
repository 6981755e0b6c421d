// The interface's crash reports, end to end as far as a page can go without
// the window: the real SDK posting envelopes to a server on 127.0.0.1.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import * as Sentry from "@sentry/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ErrorEvent } from "@sentry/react";
import { installFakeBridge } from "../test/fakeBridge";
import { commandFailures, invoke } from "./commands";
import { crashReportAddressParses, filterCrashEvent, reportClaimedRejection, startCrashReporter } from "./crashReporter";

interface ReportedException {
  type?: string;
  value?: string;
  mechanism?: { type?: string; handled?: boolean };
}
interface ReportedEvent {
  release?: string;
  tags?: Record<string, string>;
  exception?: { values?: ReportedException[] };
}

let server: Server;
let events: ReportedEvent[] = [];

function parseEnvelope(body: string) {
  const lines = body.split("\n").filter(Boolean);
  for (let i = 1; i + 1 < lines.length; i += 2) {
    const header = JSON.parse(lines[i]) as { type?: string };
    if (header.type === "event") events.push(JSON.parse(lines[i + 1]) as ReportedEvent);
  }
}

/** What the web view does with a rejection nobody handled. */
function leaveUnhandled(reason: unknown) {
  window.dispatchEvent(new PromiseRejectionEvent("unhandledrejection", { reason, promise: Promise.resolve() }));
}

async function reportsSettled() {
  await Sentry.flush(2_000);
  await new Promise((resolve) => setTimeout(resolve, 50));
}

const values = () => events.map((e) => e.exception?.values?.[0]);

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
    req.on("end", () => {
      if (req.url?.startsWith("/api/5/envelope/")) parseEnvelope(body);
      res.writeHead(200, { "access-control-allow-origin": "*" }).end("{}");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;

  installFakeBridge();
  window.addEventListener("unhandledrejection", reportClaimedRejection);
  const started = startCrashReporter({
    dsn: `http://0123456789abcdef@127.0.0.1:${port}/5`,
    release: "ovrel@0.1.58",
    platform: "linux",
    commit: "abc123",
  });
  expect(started).toBe(true);
});

afterAll(async () => {
  window.removeEventListener("unhandledrejection", reportClaimedRejection);
  await Sentry.close(1_000);
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  events = [];
  // The shared setup removes the bridge after every test.
  installFakeBridge();
});

describe("crash reports of the interface", () => {
  it("reports an unhandled command failure once, under the command's name", async () => {
    const seen = await invoke("no_such_cmd").catch((reason: unknown) => reason);
    expect(seen).toBe("Command no_such_cmd not found");
    leaveUnhandled(seen);
    await reportsSettled();

    expect(events).toHaveLength(1);
    const [report] = events;
    expect(report.exception?.values?.[0]).toMatchObject({
      type: "CommandError",
      value: "Command no_such_cmd not found",
      mechanism: { type: "onunhandledrejection", handled: false },
    });
    expect(report.release).toBe("ovrel@0.1.58");
    expect(report.tags).toMatchObject({ "app.platform": "linux", "app.commit": "abc123" });
  });

  it("drops only the first event of a claimed string", async () => {
    const seen = await invoke("load_thing").catch((reason: unknown) => reason);
    commandFailures.claim(seen);
    const event = (): ErrorEvent => ({ type: undefined, exception: { values: [{ type: "Error", value: String(seen) }] } });
    expect(filterCrashEvent(event(), { originalException: seen })).toBeNull();
    expect(filterCrashEvent(event(), { originalException: seen })).not.toBeNull();
  });

  it("reports a failure claimed after 5 seconds as a plain string", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const seen = await invoke("slow_cmd").catch((reason: unknown) => reason);
      vi.setSystemTime(Date.now() + 5_001);
      leaveUnhandled(seen);
    } finally {
      vi.useRealTimers();
    }
    await reportsSettled();
    expect(events).toHaveLength(1);
    expect(values()[0]?.type).not.toBe("CommandError");
    expect(values()[0]?.value).toContain("Command slow_cmd not found");
  });

  it("names an IndexedDB failure event", async () => {
    class IDBOpenDBRequest extends EventTarget {
      error = new DOMException("disk is full", "QuotaExceededError");
    }
    const failure = new Event("error");
    new IDBOpenDBRequest().dispatchEvent(failure);
    leaveUnhandled(failure);
    await reportsSettled();
    expect(values()[0]).toMatchObject({
      type: "IndexedDBError",
      value: "IDBOpenDBRequest error: QuotaExceededError: disk is full",
    });
  });
});

describe("crashReportAddressParses", () => {
  it.each([
    ["https://key@errors.example/5", true],
    ["http://key@127.0.0.1:9000/12", true],
    ["", false],
    ["https://errors.example/5", false],
    ["https://key@errors.example/", false],
    ["not a url", false],
  ])("%s → %s", (dsn, parses) => {
    expect(crashReportAddressParses(dsn)).toBe(parses);
  });
});
