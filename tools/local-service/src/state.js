// Everything the service remembers between requests. reset() brings it back
// to the seed; the clock offset lets tests move time forward.
import crypto from 'node:crypto';
import {
  buildCatalogue,
  buildSkips,
  buildUsers,
  buildSocial,
  buildSaves,
  defaultSourcePlan,
  FILM_TITLE,
} from './seed.js';

export const ACCESS_TTL_SEC = 43200; // 12 hours
export const REFRESH_TTL_SEC = 604800; // 7 days
const EMAIL_CODE_TTL_SEC = 900;

export class State {
  constructor(config) {
    this.config = config;
    this.clockOffsetMs = 0;
    this.reset();
  }

  now() {
    return Date.now() + this.clockOffsetMs;
  }

  nowSec() {
    return Math.floor(this.now() / 1000);
  }

  reset() {
    const c = this.config;
    this.clockOffsetMs = 0;
    this.accessTtlSec = ACCESS_TTL_SEC;
    this.refreshTtlSec = REFRESH_TTL_SEC;
    this.revokeOnRotate = false;
    this.catalogue = buildCatalogue({ mediaBase: c.posterBase(), aniLibriaTitle: c.aniLibriaTitle });
    this.animeById = new Map(this.catalogue.animes.map((a) => [a.id, a]));
    this.skips = buildSkips(this.catalogue);
    this.users = buildUsers({
      demoUsername: c.demoUsername,
      demoPassword: c.demoPassword,
      peoplePassword: c.peoplePassword,
    });
    this.tokens = new Map();
    this.emailCodes = new Map();
    this.mailbox = [];
    this.reports = [];
    this.uploads = new Map();
    const social = buildSocial(c.demoUsername);
    this.friendships = social.friends.map(([a, b]) => ({ a, b, since: this.now() }));
    this.requests = social.requests.map((r, i) => ({
      id: i + 1,
      from: r.from,
      to: r.to,
      created: this.now(),
    }));
    this.nextRequestId = this.requests.length + 1;
    this.presence = social.presence.map((p) => ({ ...p }));
    this.saves = [];
    this.nextSaveId = 1;
    for (const s of buildSaves(c.demoUsername).reverse()) {
      this.putSave(s.username, s, this.now() - s.minutesAgo * 60000);
    }
    this.sourcePlan = defaultSourcePlan(c.aniLibriaTitle);
    this.sourceOverrides = [];
    this.filmAnimeId = this.catalogue.animes.find((a) => a.titles.russian === FILM_TITLE)?.id ?? null;
    // The body of videos/kodiklink/{id} when a test set one (any text, hostile ones too).
    this.kodikLinkOverride = null;
    this.internetInfo = { country: 'NL', city: 'Amsterdam', ip: null };
  }

  // ---- users

  userByName(username) {
    return this.users.find((u) => u.username === username) || null;
  }

  userByEmail(email) {
    const e = String(email).trim().toLowerCase();
    return this.users.find((u) => u.email.toLowerCase() === e) || null;
  }

  publicUser(user) {
    return { id: user.id, username: user.username, level: user.level };
  }

  ownUser(user) {
    return { id: user.id, username: user.username, level: user.level, email: user.email };
  }

  // ---- tokens

  issuePair(username) {
    const access = this.issueToken('access', username, this.accessTtlSec);
    const refresh = this.issueToken('refresh', username, this.refreshTtlSec);
    return { accessToken: access, refreshToken: refresh };
  }

  issueToken(kind, username, ttlSec) {
    const text = crypto.randomBytes(32).toString('base64url');
    this.tokens.set(text, { kind, username, expiresAt: this.now() + ttlSec * 1000, revoked: false });
    return text;
  }

  // Returns the user a token of this kind belongs to, or null when the token
  // is unknown, of the other kind, revoked or expired.
  checkToken(text, kind) {
    if (typeof text !== 'string' || text === '') return null;
    const entry = this.tokens.get(text);
    if (!entry || entry.kind !== kind || entry.revoked) return null;
    if (this.now() >= entry.expiresAt) return null;
    return this.userByName(entry.username);
  }

  userFromAuthHeader(header) {
    const m = /^Bearer\s+(\S+)\s*$/i.exec(header || '');
    return m ? this.checkToken(m[1], 'access') : null;
  }

  rotate(refreshToken) {
    const user = this.checkToken(refreshToken, 'refresh');
    if (!user) return null;
    if (this.revokeOnRotate) this.tokens.get(refreshToken).revoked = true;
    return this.issuePair(user.username);
  }

  renewAccess(refreshToken) {
    const user = this.checkToken(refreshToken, 'refresh');
    if (!user) return null;
    return { accessToken: this.issueToken('access', user.username, this.accessTtlSec) };
  }

  // ---- e-mail codes

  sendEmailCode(user, redirect) {
    let code;
    do {
      code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    } while (this.emailCodes.has(code));
    this.emailCodes.set(code, { username: user.username, expiresAt: this.now() + EMAIL_CODE_TTL_SEC * 1000 });
    let link = null;
    if (redirect) {
      link = `${redirect}${redirect.includes('?') ? '&' : '?'}code=${code}`;
    }
    const mail = {
      id: this.mailbox.length + 1,
      to: user.email,
      subject: 'Код для входа в Kinora',
      text: `Ваш код для входа: ${code}` + (link ? `\nИли откройте ссылку: ${link}` : ''),
      code,
      link,
      time: this.now(),
    };
    this.mailbox.push(mail);
    return mail;
  }

  useEmailCode(code) {
    const entry = this.emailCodes.get(String(code));
    if (!entry) return null;
    this.emailCodes.delete(String(code));
    if (this.now() >= entry.expiresAt) return null;
    return this.userByName(entry.username);
  }

  // ---- social

  areFriends(a, b) {
    return this.friendships.some((f) => (f.a === a && f.b === b) || (f.a === b && f.b === a));
  }

  friendsOf(username) {
    return this.friendships
      .filter((f) => f.a === username || f.b === username)
      .map((f) => ({ username: f.a === username ? f.b : f.a, since: f.since }));
  }

  pendingRequest(from, to) {
    return this.requests.find((r) => r.from === from && r.to === to) || null;
  }

  friendshipStatus(me, other) {
    if (this.areFriends(me, other)) return 'friend';
    if (this.pendingRequest(me, other)) return 'sended';
    if (this.pendingRequest(other, me)) return 'received';
    return 'none';
  }

  // PUT users/friends/requests/{username}: accepts a received request, else
  // sends one. Returns the new status.
  requestFriendship(me, other) {
    const received = this.pendingRequest(other, me);
    if (received) {
      this.requests = this.requests.filter((r) => r !== received);
      this.friendships.push({ a: me, b: other, since: this.now() });
      return 'friend';
    }
    if (this.areFriends(me, other)) return 'friend';
    if (!this.pendingRequest(me, other)) {
      this.requests.push({ id: this.nextRequestId++, from: me, to: other, created: this.now() });
    }
    return 'sended';
  }

  removeFriend(me, other) {
    const before = this.friendships.length + this.requests.length;
    this.friendships = this.friendships.filter(
      (f) => !((f.a === me && f.b === other) || (f.a === other && f.b === me)),
    );
    this.requests = this.requests.filter(
      (r) => !((r.from === me && r.to === other) || (r.from === other && r.to === me)),
    );
    return this.friendships.length + this.requests.length < before;
  }

  presenceEntries(usernames) {
    const wanted = new Set(usernames);
    const nowSec = this.now() / 1000;
    return this.presence
      .filter((p) => wanted.has(p.username))
      .map((p) => {
        let updated;
        if (p.updated_at !== undefined) updated = p.updated_at;
        else if (p.live) updated = Math.floor(nowSec) - 5;
        else updated = Math.floor(nowSec - (p.ageSec || 0));
        const entry = {
          username: p.username,
          updated_at: updated,
          anime_id: p.anime_id,
          anime_title: p.anime_title,
          episode: p.episode,
          translation: p.translation,
        };
        if (p.time !== undefined && p.time !== null) entry.time = p.time;
        return entry;
      });
  }

  recordWatch(username, value) {
    this.presence = this.presence.filter((p) => p.username !== username);
    const entry = {
      username,
      updated_at: this.nowSec(),
      anime_id: value.anime_id,
      anime_title: value.anime_title,
      episode: value.episode,
      translation: value.translation,
      agent: value.agent,
    };
    if (value.time !== undefined) entry.time = value.time;
    this.presence.push(entry);
  }

  // ---- watch saves

  episodeRecord(animeId, number) {
    const list = this.catalogue.episodes.get(animeId) || [];
    const found = list.find((e) => e.number === number);
    if (found) return found;
    return {
      ID: animeId * 1000 + number,
      number,
      anime_id: animeId,
      season: 1,
      picture: '',
      translations: [],
    };
  }

  // One save per user, anime and episode number; a newer save replaces it.
  putSave(username, body, when = this.now()) {
    const animeId = body.anime_id;
    const number = body.number;
    this.saves = this.saves.filter(
      (s) => !(s.username === username && s.anime_id === animeId && s.number === number),
    );
    const save = {
      id: this.nextSaveId++,
      username,
      anime_id: animeId,
      number,
      translation: body.translation,
      time: body.time,
      duration: body.duration,
      updated: when,
    };
    this.saves.push(save);
    return save;
  }

  savesOf(username, animeId) {
    return this.saves
      .filter((s) => s.username === username && (animeId === undefined || s.anime_id === animeId))
      .sort((x, y) => y.updated - x.updated || y.id - x.id);
  }

  saveRecord(save) {
    const record = {
      id: save.id,
      episode: this.episodeRecord(save.anime_id, save.number),
      time: save.time,
      duration: save.duration,
      updated_at: new Date(save.updated).toISOString(),
    };
    if (save.translation !== undefined) record.translation = save.translation;
    return record;
  }
}
