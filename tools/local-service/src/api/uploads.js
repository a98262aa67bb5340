// Avatar and banner uploads.
import { HttpError, sendJson, parseMultipart } from '../http-util.js';

const UPLOAD_LIMIT = 16 * 1024 * 1024;

export function register(r) {
  r('POST', 'media/a/upload/:kind', async (ctx) => {
    const user = ctx.requireUser();
    const kind = ctx.params.kind;
    if (kind !== 'avatar' && kind !== 'banner')
      throw new HttpError(400, 'Upload kind must be "avatar" or "banner"');
    const body = await ctx.readBody(UPLOAD_LIMIT);
    const parts = parseMultipart(ctx.req.headers['content-type'], body);
    const part = parts.find((p) => p.name === 'upload');
    if (!part) throw new HttpError(400, 'The form has no part named "upload"');
    const type = sniffImage(part.data);
    if (!type) throw new HttpError(415, 'The upload is not a PNG, JPEG, GIF or WebP picture');
    ctx.svc.media.storeUpload(user.username, kind, {
      data: part.data,
      contentType: type,
      filename: part.filename,
    });
    sendJson(ctx.res, 200, { kind, size: part.data.length, contentType: type });
  });
}

export function sniffImage(buf) {
  if (
    buf.length >= 8 &&
    buf.slice(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  )
    return 'image/png';
  if (buf.length >= 3 && buf[0] === 0xff && buf[1] === 0xd8 && buf[2] === 0xff) return 'image/jpeg';
  if (buf.length >= 6 && /^GIF8[79]a$/.test(buf.slice(0, 6).toString('latin1'))) return 'image/gif';
  if (
    buf.length >= 12 &&
    buf.slice(0, 4).toString('latin1') === 'RIFF' &&
    buf.slice(8, 12).toString('latin1') === 'WEBP'
  )
    return 'image/webp';
  return null;
}
