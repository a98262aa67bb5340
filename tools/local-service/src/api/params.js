// What the sections share: parameter checks, paging, and the lookups that
// answer 404 for what does not exist.
import { HttpError } from '../http-util.js';

export function intParam(value, name, { min = -Infinity, max = Infinity } = {}) {
  if (value === null || value === undefined || value === '')
    throw new HttpError(400, `Parameter "${name}" is required`);
  if (!/^-?\d+$/.test(String(value))) throw new HttpError(400, `Parameter "${name}" must be a whole number`);
  const n = Number(value);
  if (n < min || n > max) throw new HttpError(400, `Parameter "${name}" must be between ${min} and ${max}`);
  return n;
}

export function paging(query, { defaultSize, maxSize = 100, sizeName = 'size' }) {
  const size = query.has(sizeName)
    ? intParam(query.get(sizeName), sizeName, { min: 1, max: maxSize })
    : defaultSize;
  const page = query.has('page') ? intParam(query.get('page'), 'page', { min: 0 }) : 0;
  return { size, page, slice: (list) => list.slice(page * size, page * size + size) };
}

export function boolParam(query, name) {
  if (!query.has(name)) return null;
  const v = query.get(name);
  if (v === 'true') return true;
  if (v === 'false') return false;
  throw new HttpError(400, `Parameter "${name}" must be true or false`);
}

export function anime(ctx, id) {
  const a = ctx.state.animeById.get(id);
  if (!a) throw new HttpError(404, `No anime with id ${id}`);
  return a;
}

export function otherUser(ctx, username) {
  const u = ctx.state.userByName(username);
  if (!u) throw new HttpError(404, `No user named "${username}"`);
  return u;
}

export function pair(body, ...names) {
  for (const n of names) {
    if (typeof body[n] !== 'string' || body[n] === '')
      throw new HttpError(400, `"${n}" must be a non-empty text`);
  }
}
