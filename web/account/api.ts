// The REST client of the maker's web service (Eden). Paths are named segment
// by segment, the method last: `api_default.invite.post({email}, {headers})`,
// `api_default.voice["book-url"].get({query, headers})`. Every call answers
// {data, error, status} and never rejects on HTTP or network failures (no
// answer at all is status 503). The service knows the user by the `token`
// header, the cloud sign-in's refresh token: it goes only to an HTTPS origin
// (loopback in test builds) and is never logged.
import { treaty } from "@elysiajs/eden";
import { makerService, testBuild } from "virtual:ovrel-settings";
import type { CloudUser } from "./cloudTypes";
import { secureServiceOrigin } from "./serviceOrigin";

export interface ServiceResult<T> {
  data: T | null;
  error: { status: number; value: unknown } | null;
  status: number;
}

type Headers = Record<string, string>;
interface PostOptions {
  headers?: Headers;
}
type Post<Body, Answer> = (body: Body, options?: PostOptions) => Promise<ServiceResult<Answer>>;

export interface MakerService {
  invite: { post: Post<{ email: string }, { ok?: boolean }> };
  define: { post: Post<{ word: string }, { definition?: string }> };
  voice: {
    "create-room": { post: Post<Record<string, never>, { ok?: boolean; roomId?: string; message?: string }> };
    token: { post: Post<{ roomId: string }, { ok?: boolean; token?: string; livekitUrl?: string; message?: string }> };
    invite: { post: Post<{ roomId: string; email: string }, { ok?: boolean; message?: string }> };
    "book-url": {
      get(options: { query: { roomId: string }; headers?: Headers }): Promise<
        ServiceResult<{
          ok?: boolean;
          downloadUrl?: string;
          message?: string;
          bookId?: string;
          title?: string;
          author?: string;
          contentKey?: string;
        }>
      >;
    };
  };
}

/** A client of the service at an origin. */
export function createServiceClient(origin: string): MakerService {
  // The service's own type is not shared with the app; the paths above are its contract.
  return treaty<never>(origin) as unknown as MakerService;
}

export const api_default = createServiceClient(secureServiceOrigin(makerService, testBuild));

/** The header that names the signed-in user to the service. */
export function serviceHeaders(user: Pick<CloudUser, "refresh_token">): { headers: { token: string } } {
  return { headers: { token: user.refresh_token } };
}
