import { describe, expect, it, vi } from 'vitest';
import { withFakeHost } from '../test/fakeHost';
import { api, ApiError } from '../core/api';
import { uploadProfileImage, type UploadKind } from './upload';

withFakeHost(() => {}); // silences the console and restores the spies

const pngHeader = (w: number, h: number) => {
  const b = new Uint8Array(64);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, w);
  new DataView(b.buffer).setUint32(20, h);
  return b;
};
const file = (bytes: BlobPart[], name: string, type: string) => new File(bytes, name, { type });
const png1080 = () => file([pngHeader(1920, 1080)], 'wide.png', 'image/png');
const bmpHeader = (w: number, h: number) => {
  const b = new Uint8Array(54);
  const v = new DataView(b.buffer);
  b.set([0x42, 0x4d]);
  v.setUint32(14, 40, true);
  v.setInt32(18, w, true);
  v.setInt32(22, h, true);
  return b;
};
// The first bytes of an AVIF file: an ISO box "ftyp" with the brand "avif".
const avifHeader = new Uint8Array([0, 0, 0, 28, ...[...'ftypavif'].map((c) => c.charCodeAt(0)), 0, 0, 0, 0]);
const gif = () => file(['GIF89a', new Uint8Array([64, 0, 64, 0])], 'cat.gif', 'image/gif');

// The form's bytes are checked end to end against the local service; jsdom's
// request path re-encodes multipart bodies, so here the form itself is read.
/** What was posted: one entry per upload, with the "upload" part. */
function serveUploads(fails = false) {
  const got: { path: string; name: string; type: string; bytes: Promise<Uint8Array> }[] = [];
  vi.spyOn(api, 'post').mockImplementation(async (path, body) => {
    const part = (body as FormData).get('upload') as File;
    got.push({
      path,
      name: part.name,
      type: part.type,
      bytes: part.arrayBuffer().then((b) => new Uint8Array(b)),
    });
    if (fails) throw new ApiError('Request failed with status code 500', 500);
    return { ok: true };
  });
  return got;
}

const resizedPng = new Blob([pngHeader(250, 250)], { type: 'image/png' });

describe('profile picture upload', () => {
  it('an avatar goes as the 250 × 250 PNG of the resize, named "blob", in a multipart form', async () => {
    const got = serveUploads();
    const resize = vi.fn(async () => resizedPng);
    const outcome = await uploadProfileImage([png1080()], 'avatar', resize);
    expect(outcome).toEqual({ ok: true, message: 'Аватар будет обновлен в скором времени' });
    expect(resize).toHaveBeenCalledWith(expect.any(File), 250, 250);
    expect(got).toHaveLength(1);
    expect(got[0]).toMatchObject({ path: 'media/a/upload/avatar', name: 'blob', type: 'image/png' });
    expect(await got[0].bytes).toEqual(new Uint8Array(await resizedPng.arrayBuffer()));
  });

  it.each<[string, () => File, UploadKind, string]>([
    ['a GIF avatar', gif, 'avatar', 'Аватар будет обновлен в скором времени'],
    ['a banner', png1080, 'banner', 'Баннер будет обновлен в скором времени'],
    // Never decoded here, so never refused for its size.
    [
      'a 50-megapixel banner',
      () => file([pngHeader(10000, 5000)], 'huge.png', 'image/png'),
      'banner',
      'Баннер будет обновлен в скором времени',
    ],
    [
      'a banner of a format not read here',
      () => file([avifHeader], 'b.avif', 'image/avif'),
      'banner',
      'Баннер будет обновлен в скором времени',
    ],
  ])('%s goes unchanged, with its own name and type', async (_name, make, kind, message) => {
    const got = serveUploads();
    const resize = vi.fn(async () => resizedPng);
    const chosen = make();
    expect(await uploadProfileImage([chosen], kind, resize)).toEqual({ ok: true, message });
    expect(resize).not.toHaveBeenCalled();
    expect(got).toEqual([
      expect.objectContaining({ path: `media/a/upload/${kind}`, name: chosen.name, type: chosen.type }),
    ]);
    expect(await got[0].bytes).toEqual(new Uint8Array(await chosen.arrayBuffer()));
  });

  it.each<[string, File]>([
    ['a BMP', file([bmpHeader(800, 600)], 'a.bmp', 'image/bmp')],
    ['a top-down BMP', file([bmpHeader(800, -600)], 'a.bmp', 'image/bmp')],
    ['an AVIF', file([avifHeader], 'a.avif', 'image/avif')],
    [
      'an SVG',
      file(['<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>'], 'a.svg', 'image/svg+xml'),
    ],
  ])('%s avatar is redrawn as the 250 × 250 PNG, not refused', async (_name, chosen) => {
    const got = serveUploads();
    const resize = vi.fn(async () => resizedPng);
    expect(await uploadProfileImage([chosen], 'avatar', resize)).toEqual({
      ok: true,
      message: 'Аватар будет обновлен в скором времени',
    });
    expect(resize).toHaveBeenCalledWith(chosen, 250, 250);
    expect(got).toEqual([expect.objectContaining({ name: 'blob', type: 'image/png' })]);
  });

  it.each<[string, File, UploadKind]>([
    ['an empty file', file([], 'empty.png', 'image/png'), 'avatar'],
    ['an empty banner', file([], 'empty.png', 'image/png'), 'banner'],
    ['a 50-megapixel picture', file([pngHeader(10000, 5000)], 'huge.png', 'image/png'), 'avatar'],
    ['a 50-megapixel BMP', file([bmpHeader(10000, 5000)], 'huge.bmp', 'image/bmp'), 'avatar'],
    ['a picture of no pixels', file([bmpHeader(0, 5)], 'none.bmp', 'image/bmp'), 'avatar'],
  ])('%s: the error message, nothing decoded, nothing sent', async (_name, chosen, kind) => {
    const got = serveUploads();
    const resize = vi.fn(async () => resizedPng);
    expect(await uploadProfileImage([chosen], kind, resize)).toEqual({
      ok: false,
      message: 'Произошла ошибка',
    });
    expect(resize).not.toHaveBeenCalled();
    expect(got).toEqual([]);
  });

  it.each([
    ['a PNG', png1080()],
    ['a text file', file(['just words, no picture'], 'notes.png', 'image/png')],
  ])('%s the resize cannot decode: the error message, nothing sent', async (_name, chosen) => {
    const got = serveUploads();
    const resize = vi.fn(async () => {
      throw new Error('The picture could not be decoded.');
    });
    expect(await uploadProfileImage([chosen], 'avatar', resize)).toEqual({
      ok: false,
      message: 'Произошла ошибка',
    });
    expect(got).toEqual([]);
  });

  it('a refused upload gives the error message', async () => {
    serveUploads(true);
    expect(await uploadProfileImage([png1080()], 'banner')).toEqual({
      ok: false,
      message: 'Произошла ошибка',
    });
  });

  it('no file chosen: nothing at all', async () => {
    const got = serveUploads();
    expect(await uploadProfileImage([], 'avatar')).toBeNull();
    expect(await uploadProfileImage(null, 'avatar')).toBeNull();
    expect(got).toEqual([]);
  });
});
