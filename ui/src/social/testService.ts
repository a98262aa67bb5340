// A small stand-in of the service's social routes for the page tests: users,
// friends, requests and presence, with every request logged.
import { http, HttpResponse } from 'msw';
import type { SetupServer } from 'msw/node';
import type { UserRecord } from '../core/records';
import type { PresenceEntry } from './presence';

export const API = 'https://api.kinora.example/';

export const user = (n: number, name = `user${n}`): UserRecord => ({
  id: `00000000-${String(n).padStart(4, '0')}`,
  username: name,
  level: n,
});

export interface SocialWorld {
  friends: UserRecord[];
  requests: UserRecord[];
  users: UserRecord[];
  presence: PresenceEntry[];
  status: Record<string, string>;
  /** Paths that answer 500 (matched against the start of "METHOD path"). */
  failing: string[];
  /** Every request: "METHOD path?query", encoded as sent. */
  log: string[];
}

export function serveSocial(server: SetupServer, given: Partial<SocialWorld> = {}): SocialWorld {
  const world: SocialWorld = {
    friends: [],
    requests: [],
    users: [],
    presence: [],
    status: {},
    failing: [],
    log: [],
    ...given,
  };
  const seen = (request: Request) => {
    const url = new URL(request.url);
    const line = `${request.method} ${url.pathname.slice(1)}${url.search}`;
    world.log.push(line);
    return world.failing.some((prefix) => line.startsWith(prefix));
  };
  const fail = () => new HttpResponse(null, { status: 500 });
  const page = (url: URL) => ({
    size: Number(url.searchParams.get('size')),
    page: Number(url.searchParams.get('page')),
  });
  server.use(
    http.get(`${API}users/friends/my`, ({ request }) => {
      if (seen(request)) return fail();
      const { size, page: p } = page(new URL(request.url));
      const content = world.friends.slice(p * size, p * size + size).map((target, i) => ({ id: i, target }));
      return HttpResponse.json({ content, count: world.friends.length });
    }),
    http.get(`${API}users/friends/requests/received`, ({ request }) => {
      if (seen(request)) return fail();
      const { size, page: p } = page(new URL(request.url));
      return HttpResponse.json(
        world.requests.slice(p * size, p * size + size).map((sender, i) => ({ id: i + 1, sender })),
      );
    }),
    http.put(`${API}users/friends/requests/:username`, ({ request }) =>
      seen(request) ? fail() : HttpResponse.json({ status: 'friend' }),
    ),
    http.delete(`${API}users/friends/:username`, ({ request }) =>
      seen(request) ? fail() : HttpResponse.json({ status: 'none' }),
    ),
    http.get(`${API}users/friends/status/:username`, ({ request, params }) =>
      seen(request) ? fail() : HttpResponse.text(world.status[params.username as string] ?? 'none'),
    ),
    http.get(`${API}events/presense`, ({ request }) => {
      if (seen(request)) return fail();
      const names = (new URL(request.url).searchParams.get('users') ?? '').split(',');
      return HttpResponse.json(world.presence.filter((p) => names.includes(p.username ?? '')));
    }),
    http.get(`${API}app2/users/search/:text`, ({ request, params }) => {
      if (seen(request)) return fail();
      const text = String(params.text).toLowerCase();
      const content = world.users.filter((u) => u.username!.toLowerCase().includes(text));
      return HttpResponse.json({ content, count: content.length });
    }),
    http.get(`${API}users/info/:username`, ({ request, params }) => {
      if (seen(request)) return fail();
      const found = world.users.find((u) => u.username === params.username);
      return found ? HttpResponse.json(found) : new HttpResponse(null, { status: 404 });
    }),
  );
  return world;
}
