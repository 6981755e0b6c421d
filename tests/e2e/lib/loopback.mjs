// The outside services of the test build (lib/settings.json points every
// endpoint at one port on 127.0.0.1): a small HTTP server that records what
// the app sends. It takes crash-report envelopes, answers the connectivity
// probe, and serves a stand-in for the analytics script that, being the page's
// first script, records every content-security-policy violation of the page.
import { createServer } from "node:http";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { readJson, repoRoot } from "./app.mjs";

export const testSettingsFile = join(repoRoot, "tests/e2e/lib/settings.json");

/** The one port every endpoint of the test build uses. */
export function loopbackPort() {
  const { endpoints } = readJson(testSettingsFile);
  const ports = new Set(
    Object.values(endpoints)
      .map((value) => /^http:\/\/(?:[^@/]*@)?127\.0\.0\.1:(\d+)/.exec(value)?.[1])
      .filter(Boolean),
  );
  if (ports.size !== 1) throw new Error(`${testSettingsFile}: expected one loopback port, found ${[...ports]}`);
  return Number([...ports][0]);
}

// Runs in the page before its module script; everything it sees stays in
// window.__e2eViolations.
const analyticsStandIn = `
window.__e2eViolations = [];
window.__e2eAnalyticsRanWhile = document.readyState;
addEventListener("securitypolicyviolation", (e) => window.__e2eViolations.push({
  directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample, policy: e.originalPolicy,
}), true);
`;

/**
 * A sentry envelope: a header line, then items, each a header line and a
 * payload (of `length` bytes when the header gives one, else one line).
 */
export function parseEnvelope(body) {
  const lines = (at) => {
    const end = body.indexOf(0x0a, at);
    return end < 0 ? [body.subarray(at), body.length] : [body.subarray(at, end), end + 1];
  };
  let [line, at] = lines(0);
  const header = JSON.parse(line.toString("utf8"));
  const items = [];
  while (at < body.length) {
    [line, at] = lines(at);
    if (line.length === 0) continue;
    const itemHeader = JSON.parse(line.toString("utf8"));
    let payload;
    if (typeof itemHeader.length === "number") {
      payload = body.subarray(at, at + itemHeader.length);
      at += itemHeader.length + 1;
    } else {
      [payload, at] = lines(at);
    }
    let json = null;
    try {
      json = JSON.parse(payload.toString("utf8"));
    } catch {}
    items.push({ header: itemHeader, payload, json });
  }
  return { header, items };
}

/**
 * Starts the server on the test build's port. A port still held (another
 * end-to-end run on this machine) is waited for up to `waitMs`. `handle`
 * (request, response, url) may answer further paths: it returns true when it did.
 */
export async function startLoopbackServer({ port = loopbackPort(), waitMs = 30_000, handle } = {}) {
  const requests = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const url = new URL(request.url, `http://127.0.0.1:${port}`);
      const record = { method: request.method, path: url.pathname, query: url.searchParams, headers: request.headers, body: Buffer.concat(chunks) };
      requests.push(record);
      response.setHeader("Access-Control-Allow-Origin", request.headers.origin ?? "*");
      response.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "*");
      response.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      if (request.method === "OPTIONS") return response.writeHead(204).end();
      if (request.method === "POST" && /^\/api\/\d+\/envelope\/$/.test(url.pathname)) {
        return response.writeHead(200, { "Content-Type": "application/json" }).end("{}");
      }
      if (url.pathname === "/script.js") {
        return response.writeHead(200, { "Content-Type": "text/javascript" }).end(analyticsStandIn);
      }
      if (url.pathname === "/generate_204") return response.writeHead(204).end();
      if (handle?.(request, response, url)) return;
      response.writeHead(404).end();
    });
  });
  const deadline = Date.now() + waitMs;
  for (;;) {
    const error = await new Promise((done) => {
      server.once("error", done);
      server.listen(port, "127.0.0.1", () => {
        server.off("error", done);
        done(null);
      });
    });
    if (!error) break;
    if (error.code !== "EADDRINUSE" || Date.now() > deadline) throw new Error(`cannot listen on 127.0.0.1:${port}: ${error.message}`);
    await sleep(250);
  }
  const envelopes = (project) =>
    requests
      .filter((r) => r.method === "POST" && r.path === `/api/${project}/envelope/`)
      .map((r) => ({ ...parseEnvelope(r.body), query: r.query }));
  return {
    port,
    requests,
    envelopes,
    /** The error events of one project's envelopes (sessions and the like left out). */
    events: (project) =>
      envelopes(project).flatMap((envelope) => envelope.items.filter((item) => item.header.type === "event").map((item) => item.json)),
    /** Polls until `predicate()` is truthy; its value, or an error after `timeoutMs`. */
    waitFor: async (predicate, { timeoutMs = 10_000, what = "the server's requests" } = {}) => {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const value = predicate();
        if (value) return value;
        if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
      }
    },
    close: () => new Promise((done) => server.close(() => done())),
  };
}
