// The fake service of the UI tests: named seed records and one installer
// that serves them with MSW, every request logged. A test states its world
// (what the service holds, which paths fail) and reads the log.
import { http, HttpResponse } from 'msw';
import type { SetupServer } from 'msw/node';
import type { Anime, Episode, Translation, UserRecord, WatchSave } from '../core/records';
import type { PresenceEntry } from '../social/presence';

export const API = 'https://api.kinora.example/';

// Seed records, shaped as the service sends them.

export const seedAnime = (fields: Partial<Anime> = {}): Anime => ({
  id: 5,
  titles: { russian: 'Свежая запись' },
  poster: 'https://media.example/posters/5.png',
  uhd: true,
  genres: [{ name: 'Экшен' }, { name: 'Драма' }, { name: 'Спорт' }],
  season: 'fall_2025',
  description: '[b]Описание[/b]',
  ...fields,
});

export const voice = (title: string): Translation => ({ title, note: 'voice' });

/** Episode `number` of anime 5 (or `anime_id`) offering the named voice-overs. */
export const seedEpisode = (number: number, titles: string[], anime_id = 5): Episode => ({
  ID: anime_id * 100 + number,
  number,
  anime_id,
  translations: titles.map((title) => ({ translation: voice(title) })),
});

export const user = (n: number, name = `user${n}`): UserRecord => ({
  id: `00000000-${String(n).padStart(4, '0')}`,
  username: name,
  level: n,
});

export interface ServiceWorld {
  /** Answered by anime/ids, in the order asked. */
  animes: Anime[];
  /** Episode lists by anime id; other anime have none. */
  episodes: Record<number, Episode[]>;
  /** Saves by anime id, newest first. */
  saves: Record<number, WatchSave[]>;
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

/** How many logged requests start with `prefix` ("GET episodes/anime/"). */
export const asked = (world: ServiceWorld, prefix: string) =>
  world.log.filter((line) => line.startsWith(prefix)).length;

/** Serves `given` (the rest empty) on `server` until its handlers are reset. */
export function installService(server: SetupServer, given: Partial<ServiceWorld> = {}): ServiceWorld {
  const world: ServiceWorld = {
    animes: [],
    episodes: {},
    saves: {},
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
    http.get(`${API}anime/ids`, ({ request }) => {
      if (seen(request)) return fail();
      const ids = (new URL(request.url).searchParams.get('ids') ?? '').split(',');
      const found = ids.map((id) => world.animes.find((anime) => String(anime.id) === id));
      return HttpResponse.json(found.filter((anime) => anime !== undefined));
    }),
    http.get(`${API}episodes/anime/:id`, ({ request, params }) =>
      seen(request) ? fail() : HttpResponse.json(world.episodes[Number(params.id)] ?? []),
    ),
    http.get(`${API}episodes/saves/anime/:id`, ({ request, params }) => {
      if (seen(request)) return fail();
      const { size } = page(new URL(request.url));
      return HttpResponse.json((world.saves[Number(params.id)] ?? []).slice(0, size));
    }),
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
