// The player against the local service: which sources an anime offers, how a
// flow reaches the player, what its video element is doing, which media the
// service was asked for.

const ORIGINS = ['own', 'anilibria', 'kodik'];

// Every translation title the anime's episodes offer, read from the API as a
// signed-in client would see it.
export async function translationTitles(service, animeId) {
  const { accessToken } = await service.control('tokens/issue', {});
  const res = await fetch(`${service.info.KINORA_API_URL}episodes/anime/${animeId}`, {
    headers: { Authorization: `Bearer ${accessToken}` },
  });
  if (!res.ok) throw new Error(`episodes of ${animeId}: ${res.status}`);
  const titles = new Set();
  for (const episode of await res.json())
    for (const t of episode.translations) titles.add(t.translation.title);
  return [...titles];
}

// Makes `entries` the only sources of the anime, whichever translation the
// player starts with: the own uploads give them, the other origins nothing.
// Entries are those of the control API ({quality, kind} or {quality, src}).
export async function offerSources(service, animeId, entries) {
  for (const translation of await translationTitles(service, animeId)) {
    for (const origin of ORIGINS) {
      await service.control('sources', {
        origin,
        translation,
        anime_id: animeId,
        entries: origin === 'own' ? entries : [],
      });
    }
  }
}

export async function clearSourceOverrides(service) {
  const res = await fetch(new URL('sources', service.info.control), { method: 'DELETE' });
  if (!res.ok) throw new Error(`clearing source overrides: ${res.status}`);
}

// Adds one fault of the control API; the result removes that fault only.
export async function addFault(service, fault) {
  const { id } = await service.control('faults', fault);
  return async () => {
    const res = await fetch(new URL(`faults/${id}`, service.info.control), { method: 'DELETE' });
    if (!res.ok) throw new Error(`removing fault ${id}: ${res.status}`);
  };
}

// The player saves its position every 14.1 s and the next opening resumes
// there; flows and benchmarks that need every opening to start at 0 refuse
// the saves (the player ignores a failed save).
export function refuseWatchSaves(service) {
  return addFault(service, { path: '/api/episodes/saves/save', method: 'POST', status: 503 });
}

// Media requests (host "video") recorded after `since` (a request's seq).
export async function mediaRequests(service, since = 0) {
  return service.control(`requests?host=video&since=${since}`);
}

// The newest recorded request's seq, as a mark to count from.
export async function requestMark(service) {
  const all = await service.control('requests');
  return all.length ? all[all.length - 1].seq : 0;
}

// Search, then the card's picture: the anime page of that title.
export async function openAnime(host, title) {
  await host.execute("document.querySelector('.navigation-button').click()");
  await host.waitFor("return !!document.querySelector('.search_input')");
  await host.type('.search_input', title);
  await host.waitFor(
    `const card = [...document.querySelectorAll('.index-block-content-element')]
       .find((c) => c.querySelector('.index-block-content-element-title').textContent === arguments[0]);
     if (!card) return false;
     document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
     card.querySelector('.index-block-content-element-image').setAttribute('data-e2e-target', '');
     return true;`,
    { args: [title] },
  );
  await host.click('[data-e2e-target]');
  await host.waitFor(
    "const t = document.querySelector('.title-content-title'); return !!t && t.textContent === arguments[0]",
    { args: [title] },
  );
  await host.waitFor("const b = document.querySelector('.watch_button'); return !!b && !b.disabled");
}

// The watch button of the anime page shown now; resolves once the player's
// video element exists.
export async function startWatching(host) {
  await host.click('.watch_button');
  await host.waitFor("return !!document.querySelector('.video_container .video_container_video')");
}

// What the player's video element is doing, in plain values.
export function videoState(host) {
  return host.execute(`const v = document.querySelector('.video_container_video');
    if (!v) return null;
    return { time: v.currentTime, paused: v.paused, ended: v.ended, readyState: v.readyState,
      src: v.currentSrc, duration: v.duration };`);
}

// Waits until the player's position passes `seconds` while playing.
export function playsPast(host, seconds, timeout = 30000) {
  return host.waitFor(
    `const v = document.querySelector('.video_container_video');
     return !!v && !v.paused && v.currentTime > arguments[0] && v.currentTime`,
    { args: [seconds], timeout },
  );
}

// Presses and releases one key through the WebDriver actions API.
export async function pressKey(host, key) {
  await host.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ],
  });
}

export const KEYS = { space: ' ', arrowRight: '\uE014', arrowLeft: '\uE012', escape: '\uE00C' };

// Clicks the first button inside `scope` (a CSS selector) that shows the icon
// `icon` (a ligature name) or, without an icon, whose text ends with `text`.
export async function clickButton(host, { icon, text }, scope = '.video_container') {
  await host.waitFor(
    `const [icon, text, scope] = arguments;
     const root = document.querySelector(scope);
     if (!root) return false;
     const b = [...root.querySelectorAll('button, [role=button]')].find((e) =>
       icon ? [...e.querySelectorAll('.material-symbols-rounded')].some((i) => i.textContent === icon)
            : e.textContent.trim().endsWith(text));
     if (!b) return false;
     document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
     b.setAttribute('data-e2e-target', '');
     return true;`,
    { args: [icon ?? null, text ?? null, scope] },
  );
  await host.click('[data-e2e-target]');
}

// Panels and alerts slide in; a scan or a picture waits until every finite
// animation has ended (spinners turn for ever and are left out).
export function animationsSettled(host) {
  return host.waitFor(`return document.getAnimations().every((a) =>
    a.playState === 'finished' || a.effect?.getComputedTiming().iterations === Infinity)`);
}

// The home page, through the title bar's home button when a page shows it.
export async function goHome(host) {
  if (await host.execute("return !!document.querySelector('.titlebar-home')")) {
    await host.execute("document.querySelector('.titlebar-home').click()");
  }
  await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
}
