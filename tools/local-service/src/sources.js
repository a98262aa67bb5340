// Playable sources per origin ("own", "anilibria", "kodik"), team, anime and
// episode. Tests override them through the control API to reach each branch
// of the client's source rules.
import { HttpError } from './http-util.js';
import { FILM_SOURCES } from './seed.js';

export const ORIGINS = ['own', 'anilibria', 'kodik'];

const KIND_PATHS = {
  hls: 'hls/master.m3u8',
  'hls-360': 'hls/v360/index.m3u8',
  'hls-180': 'hls/v180/index.m3u8',
  'hls-720': 'hls720/master.m3u8',
  'hls-long': 'hlslong/master.m3u8',
  'hls-film': 'hlsfilm/index.m3u8',
  ts: 'ts/index.m3u8',
  mp4: 'episode.mp4',
  missing: 'hls/missing/index.m3u8',
};

export const KINDS = [...Object.keys(KIND_PATHS), 'only_auth'];

export function mediaAddress(base, animeId, episode, kind, alt) {
  if (kind === 'only_auth') return 'only_auth';
  const file = KIND_PATHS[kind];
  if (!file) throw new HttpError(400, `Unknown media kind "${kind}"`);
  return `${base}/video/${alt ? 'alt/' : ''}${animeId}/${episode}/${file}`;
}

export function validateEntries(entries) {
  if (!Array.isArray(entries)) throw new HttpError(400, '"entries" must be a list');
  return entries.map((e, i) => {
    if (!e || typeof e !== 'object') throw new HttpError(400, `entries[${i}] must be an object`);
    if (!Number.isFinite(Number(e.quality)))
      throw new HttpError(400, `entries[${i}].quality must be a number`);
    if (e.src === undefined) {
      const kind = e.kind || 'hls';
      if (!KINDS.includes(kind))
        throw new HttpError(400, `entries[${i}].kind must be one of ${KINDS.join(', ')}`);
      return { ...e, quality: Number(e.quality), kind };
    }
    if (typeof e.src !== 'string') throw new HttpError(400, `entries[${i}].src must be a text`);
    return { ...e, quality: Number(e.quality) };
  });
}

// An override without anime_id/episode applies to every anime/episode; the
// most specific, most recent one wins.
export function planFor(state, origin, translation, animeId, episode) {
  let best = null;
  let bestScore = -1;
  state.sourceOverrides.forEach((o, index) => {
    if (o.origin !== origin || o.translation !== translation) return;
    if (o.anime_id !== undefined && o.anime_id !== animeId) return;
    if (o.episode !== undefined && o.episode !== episode) return;
    const score = (o.anime_id !== undefined ? 2 : 0) + (o.episode !== undefined ? 1 : 0);
    if (score > bestScore || (score === bestScore && index > best.index)) {
      best = { ...o, index };
      bestScore = score;
    }
  });
  if (best) return best;
  if (animeId === state.filmAnimeId) return { entries: origin === 'own' ? FILM_SOURCES : [] };
  const team = state.sourcePlan[translation];
  return { entries: (team && team[origin]) || [] };
}

export function buildEntries(ctx, origin, translation, animeId, episode, alt) {
  const plan = planFor(ctx.state, origin, translation, animeId, episode);
  if (plan.status) {
    throw new HttpError(plan.status, plan.message || `Source origin "${origin}" failed on request`);
  }
  const base = ctx.svc.urls.http;
  return plan.entries.map((e, i) => {
    const src = e.src !== undefined ? e.src : mediaAddress(base, animeId, episode, e.kind, alt);
    if (origin === 'own') {
      const entry = {
        id: `${animeId}-${episode}-${i + 1}`,
        anime_id: animeId,
        episode,
        quality: e.quality,
        src,
        uploader: e.uploader || 'kinora_uploader',
        translation,
        created_at: '2025-10-01T12:00:00Z',
      };
      if (e.noTranslation) delete entry.translation;
      return entry;
    }
    return { quality: e.quality, src, srcName: e.srcName || (origin === 'kodik' ? 'Kodik' : 'AniLibria') };
  });
}

// The availability list behind the quality badges: one row per team,
// episode and quality that some origin offers.
export function kodikList(ctx, animeId) {
  const episodes = ctx.state.catalogue.episodes.get(animeId) || [];
  const rows = [];
  for (const ep of episodes) {
    for (const { translation } of ep.translations) {
      const qualities = new Set();
      for (const origin of ORIGINS) {
        const plan = planFor(ctx.state, origin, translation.title, animeId, ep.number);
        if (plan.status) continue;
        for (const e of plan.entries) qualities.add(e.quality);
      }
      for (const quality of [...qualities].sort((a, b) => b - a)) {
        rows.push({ translation: translation.title, episode: ep.number, anime_id: animeId, quality });
      }
    }
  }
  return rows;
}
