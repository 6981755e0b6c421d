// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createServiceClient, serviceHeaders } from "./api";
import { secureServiceOrigin } from "./serviceOrigin";

interface Logged {
  method?: string;
  url?: string;
  token?: string | string[];
  contentType?: string;
  body: string;
}

// A loopback stand-in of the maker's web service: records every request and answers from a script.
let server: Server;
let origin: string;
const requests: Logged[] = [];
let answers: { status: number; body: unknown }[] = [];

const readBody = (request: IncomingMessage) =>
  new Promise<string>((done) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => done(body));
  });

beforeAll(async () => {
  server = createServer(async (request, response) => {
    requests.push({
      method: request.method,
      url: request.url,
      token: request.headers.token,
      contentType: request.headers["content-type"],
      body: await readBody(request),
    });
    const answer = answers.shift() ?? { status: 200, body: { ok: true } };
    response.writeHead(answer.status, { "content-type": "application/json" });
    response.end(JSON.stringify(answer.body));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((done) => server.close(() => done())));

beforeEach(() => {
  requests.length = 0;
  answers = [];
});

describe("the maker's web service client", () => {
  test("posts JSON bodies and reads query parameters, each with the token header", async () => {
    const api = createServiceClient(origin);
    const auth = serviceHeaders({ refresh_token: "refresh-1" });
    answers = [
      { status: 200, body: { ok: true } },
      { status: 200, body: { definition: "a large whale" } },
      { status: 200, body: { ok: true, roomId: "r1" } },
      { status: 200, body: { ok: true, token: "t", livekitUrl: "wss://media" } },
      { status: 200, body: { ok: true } },
      { status: 200, body: { ok: true, downloadUrl: "https://files/x.epub" } },
    ];
    expect((await api.invite.post({ email: "friend@example.com" }, auth)).data).toEqual({ ok: true });
    expect((await api.define.post({ word: "leviathan" }, auth)).data).toEqual({ definition: "a large whale" });
    expect((await api.voice["create-room"].post({}, auth)).data).toMatchObject({ roomId: "r1" });
    expect((await api.voice.token.post({ roomId: "r1" }, auth)).data).toMatchObject({ livekitUrl: "wss://media" });
    await api.voice.invite.post({ roomId: "r1", email: "friend@example.com" }, auth);
    const bookUrl = await api.voice["book-url"].get({ query: { roomId: "r 1&x" }, ...auth });
    expect(bookUrl).toMatchObject({ status: 200, error: null, data: { downloadUrl: "https://files/x.epub" } });

    expect(requests.map(({ method, url }) => `${method} ${url}`)).toEqual([
      "POST /invite",
      "POST /define",
      "POST /voice/create-room",
      "POST /voice/token",
      "POST /voice/invite",
      "GET /voice/book-url?roomId=r%201%26x",
    ]);
    expect(requests.every((request) => request.token === "refresh-1")).toBe(true);
    expect(requests.slice(0, 5).every((request) => request.contentType?.startsWith("application/json"))).toBe(true);
    expect(requests.map((request) => request.body).slice(0, 5)).toEqual([
      '{"email":"friend@example.com"}',
      '{"word":"leviathan"}',
      "{}",
      '{"roomId":"r1"}',
      '{"roomId":"r1","email":"friend@example.com"}',
    ]);
  });

  test("an error status or no server at all answers without rejecting", async () => {
    answers = [{ status: 500, body: { message: "boom" } }];
    const failed = await createServiceClient(origin).invite.post({ email: "a@b.c" });
    expect(failed).toMatchObject({ data: null, status: 500, error: { status: 500 } });

    const closed = createServer();
    await new Promise<void>((done) => closed.listen(0, "127.0.0.1", done));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((done) => closed.close(() => done()));
    const down = await createServiceClient(`http://127.0.0.1:${port}`).invite.post({ email: "a@b.c" });
    expect(down).toMatchObject({ data: null, status: 503, error: { status: 503 } });
  });
});

test.each([
  ["https://api.example.com/", false, "https://api.example.com"],
  ["http://127.0.0.1:47158", true, "http://127.0.0.1:47158"],
  ["http://localhost:8080", true, "http://localhost:8080"],
])("the service origin %s (test build %s) is %s", (address, testBuild, origin) => {
  expect(secureServiceOrigin(address, testBuild)).toBe(origin);
});

test.each([
  ["http://127.0.0.1:47158", false],
  ["http://api.example.com", true],
  ["ftp://api.example.com", true],
  ["not a url", true],
])("the service origin %s (test build %s) is refused", (address, testBuild) => {
  expect(() => secureServiceOrigin(address, testBuild)).toThrow();
});
