// The REST API, mounted under /api/ (KINORA_API_URL), one module per section.
// Sections register in this order, which is the order routes are matched in.
import { register as auth } from './auth.js';
import { register as catalogue } from './catalogue.js';
import { register as saves } from './saves.js';
import { register as sources } from './sources.js';
import { register as social } from './social.js';
import { register as uploads } from './uploads.js';

export function registerApi(router) {
  const r = (method, path, handler) => router.add(method, `/api/${path}`, handler);
  for (const section of [auth, catalogue, saves, sources, social, uploads]) section(r);
}
