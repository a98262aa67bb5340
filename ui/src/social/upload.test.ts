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

  it.each<[string, File, UploadKind]>([
    ['an empty file', file([], 'empty.png', 'image/png'), 'avatar'],
    ['a text file', file(['just words, no picture'], 'notes.png', 'image/png'), 'avatar'],
    ['a 50-megapixel picture', file([pngHeader(10000, 5000)], 'huge.png', 'image/png'), 'avatar'],
    ['a 50-megapixel banner', file([pngHeader(10000, 5000)], 'huge.png', 'image/png'), 'banner'],
    ['a text file as banner', file(['<svg/>'], 'b.webp', 'image/webp'), 'banner'],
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

  it('a picture the resize cannot decode: the error message, nothing sent', async () => {
    const got = serveUploads();
    const resize = vi.fn(async () => {
      throw new Error('The picture could not be decoded.');
    });
    expect(await uploadProfileImage([png1080()], 'avatar', resize)).toEqual({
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
