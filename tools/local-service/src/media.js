// The media host: user pictures (generated until the user uploads one),
// anime posters and episode stills.
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, send } from './http-util.js';
import { posterPng, avatarPng, bannerPng, stillPng } from './png.js';

export class Media {
  constructor(svc) {
    this.svc = svc;
    this.generated = new Map();
  }

  picture(key, make) {
    let buf = this.generated.get(key);
    if (!buf) {
      buf = make();
      this.generated.set(key, buf);
    }
    return buf;
  }

  // Uploads live in memory for serving and are also written to the data
  // folder, whole files only (written aside, then renamed).
  storeUpload(username, kind, upload) {
    this.svc.state.uploads.set(`${kind}:${username}`, { ...upload, time: this.svc.state.now() });
    const dir = path.join(this.svc.dataDir, 'uploads', kind);
    fs.mkdirSync(dir, { recursive: true });
    const target = path.join(dir, encodeURIComponent(username));
    const tmp = `${target}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, upload.data);
    fs.renameSync(tmp, target);
  }

  servePicture(ctx, buf, contentType = 'image/png') {
    send(ctx.res, 200, buf, { 'Content-Type': contentType, 'Cache-Control': 'no-cache' });
  }

  register(router) {
    router.add('GET', '/media/user/:username/:size', (ctx) => {
      const user = ctx.state.userByName(ctx.params.username);
      if (!user) throw new HttpError(404, 'No such user');
      const up = ctx.state.uploads.get(`avatar:${user.username}`);
      if (up) return this.servePicture(ctx, up.data, up.contentType);
      const size = /^\d+$/.test(ctx.params.size)
        ? Math.min(512, Math.max(16, Number(ctx.params.size)))
        : null;
      if (size === null) throw new HttpError(400, 'Size must be a number');
      this.servePicture(
        ctx,
        this.picture(`avatar:${user.username}:${size}`, () => avatarPng(user.username, size)),
      );
    });

    router.add('GET', '/media/userbanner/:username', (ctx) => {
      const user = ctx.state.userByName(ctx.params.username);
      if (!user) throw new HttpError(404, 'No such user');
      const up = ctx.state.uploads.get(`banner:${user.username}`);
      if (up) return this.servePicture(ctx, up.data, up.contentType);
      this.servePicture(
        ctx,
        this.picture(`banner:${user.username}`, () => bannerPng(user.username)),
      );
    });

    router.add('GET', '/media/still/:anime/:file', (ctx) => {
      const id = Number(ctx.params.anime);
      const m = /^(\d+)\.png$/.exec(ctx.params.file);
      if (!ctx.state.animeById.has(id) || !m) throw new HttpError(404, 'No such still');
      this.servePicture(
        ctx,
        this.picture(`still:${id}:${m[1]}`, () => stillPng(id, Number(m[1]))),
      );
    });

    router.add('GET', '/posters/:file', (ctx) => this.servePoster(ctx));
  }

  servePoster(ctx) {
    const m = /^(\d+)(-h)?\.png$/.exec(ctx.params.file);
    const id = m ? Number(m[1]) : NaN;
    if (!m || !ctx.state.animeById.has(id)) throw new HttpError(404, 'No such poster');
    const wide = Boolean(m[2]);
    const buf = this.picture(`poster:${id}:${wide}`, () =>
      wide ? posterPng(id, { width: 640, height: 360 }) : posterPng(id),
    );
    this.servePicture(ctx, buf);
  }
}
