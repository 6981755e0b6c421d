const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/**
 * The origin of a service that receives the user's credentials: it must be
 * HTTPS; plain HTTP is accepted only on the loopback address of a test build.
 * Throws with the reason otherwise.
 */
export function secureServiceOrigin(address: string, testBuild: boolean): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(`"${address}" is not a URL`);
  }
  const loopbackTest = testBuild && url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
  if (url.protocol !== "https:" && !loopbackTest) {
    throw new Error(`"${address}" must be an https address`);
  }
  return url.origin;
}
