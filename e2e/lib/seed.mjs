// Named facts of the local service's seed that flows build on. They are read
// from the seed itself and checked here, so a seed change that breaks one
// fails every flow at import with the reason, not somewhere mid-flow.
import { defaultConfig } from '../../tools/local-service/src/service.js';
import {
  FILM_TITLE,
  buildCatalogue,
  buildSaves,
  buildSocial,
  buildUsers,
} from '../../tools/local-service/src/seed.js';
import { FILM_SECONDS } from '../../tools/local-service/src/video.js';

const config = defaultConfig();
const catalogue = buildCatalogue({ mediaBase: '', aniLibriaTitle: config.aniLibriaTitle });
const users = buildUsers(config);
const social = buildSocial(config.demoUsername);
const saves = buildSaves(config.demoUsername);

function seedFact(what, ok) {
  if (!ok) throw new Error(`the local service's seed no longer has ${what}: update e2e/lib/seed.mjs`);
}

const byName = (username) => users.find((u) => u.username === username);
const byTitle = (title) => catalogue.animes.find((a) => a.titles.russian === title);
const isFriend = (a, b) => social.friends.some(([x, y]) => (x === a && y === b) || (x === b && y === a));

// The account the flows sign in with.
export const DEMO = { username: config.demoUsername, password: config.demoPassword };
seedFact('the demo account', byName(DEMO.username)?.password === DEMO.password);

// A friend of the demo user who can sign in too (a second account).
export const FRIEND = { username: 'tanuki', password: config.peoplePassword };
seedFact(
  `${FRIEND.username} as a friend of the demo user with the people's password`,
  byName(FRIEND.username)?.password === FRIEND.password && isFriend(DEMO.username, FRIEND.username),
);

// A series of seven episodes the demo user has no watch save of.
export const ANIME = { id: 5, title: 'Академия лунного света', episodes: 7 };
{
  const anime = byTitle(ANIME.title);
  seedFact(
    `"${ANIME.title}" (id ${ANIME.id}, ${ANIME.episodes} episodes, no save of the demo user)`,
    anime?.id === ANIME.id &&
      anime.kind === 'tv' &&
      catalogue.episodes.get(ANIME.id)?.length === ANIME.episodes &&
      !saves.some((s) => s.username === DEMO.username && s.anime_id === ANIME.id),
  );
}

// The film that plays the two-hour stream.
export const FILM = { id: 10, title: FILM_TITLE, seconds: FILM_SECONDS };
seedFact(
  `the film "${FILM.title}" as id ${FILM.id}`,
  byTitle(FILM.title)?.id === FILM.id && byTitle(FILM.title).kind === 'movie',
);
