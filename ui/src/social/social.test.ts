import { describe, expect, it } from 'vitest';
import { withFakeHost, type FakeHost } from '../test/fakeHost';
import { asFriendshipStatus, friendshipAction, FRIENDSHIP_LABELS, type FriendshipStatus } from './friendship';
import { pageButtonLabels } from './paging';
import { pictureProblem, PIXEL_LIMIT, readPictureSize, stretchRect } from './picture';
import { presencePath, presenceText, type PresenceEntry } from './presence';
import { addCachedUsers, findCachedUser, storeCachedUser, USER_CACHE_FILE } from './userCache';

let host: FakeHost;
withFakeHost((h) => (host = h));

const NOW = 1_700_000_000;
const watching = (username: string, age: number, extra: Partial<PresenceEntry> = {}): PresenceEntry => ({
  username,
  updated_at: NOW - age,
  anime_title: 'A',
  episode: 3,
  translation: 'T',
  time: 75,
  ...extra,
});

describe('presence line', () => {
  it.each<[string, PresenceEntry[], string | undefined, string]>([
    ['31 s old: only online', [watching('kira', 31)], 'kira', 'онлайн'],
    ['10 s old: what is watched', [watching('kira', 10)], 'kira', 'смотрит A, 3 серия, T, 01:15'],
    [
      'exactly 30 s old still counts as watching',
      [watching('kira', 30)],
      'kira',
      'смотрит A, 3 серия, T, 01:15',
    ],
    ['no entry of that user', [watching('other', 5)], 'kira', ''],
    ['no entries at all', [], 'kira', ''],
    [
      'an hour in, with hours',
      [watching('kira', 1, { time: 3725 })],
      'kira',
      'смотрит A, 3 серия, T, 01:02:05',
    ],
    [
      'no time counts as 0',
      [watching('kira', 1, { time: undefined })],
      'kira',
      'смотрит A, 3 серия, T, 00:00',
    ],
    [
      'a numeric text as the time stamp',
      [watching('kira', 0, { updated_at: String(NOW - 40) })],
      'kira',
      'онлайн',
    ],
    [
      'the newest entry wins, by number, not by text',
      [watching('kira', 5, { updated_at: String(NOW - 5), anime_title: 'New' }), watching('kira', 100)],
      'kira',
      'смотрит New, 3 серия, T, 01:15',
    ],
    [
      'equal time stamps: the later entry of the answer',
      [watching('kira', 5, { anime_title: 'First' }), watching('kira', 5, { anime_title: 'Second' })],
      'kira',
      'смотрит Second, 3 серия, T, 01:15',
    ],
    [
      'without a name every entry counts',
      [watching('x', 200), watching('y', 2)],
      undefined,
      'смотрит A, 3 серия, T, 01:15',
    ],
  ])('%s', (_name, entries, username, expected) => {
    expect(presenceText(entries, username, NOW)).toBe(expected);
  });

  it('the lookup names every user, each percent-encoded, joined by ","', () => {
    expect(presencePath(['a b', 'c,d', 'e'])).toBe('events/presense?users=a%20b,c%2Cd,e');
    expect(presencePath([])).toBe('events/presense?users=');
  });
});

describe('page buttons', () => {
  it.each<[unknown, number[]]>([
    [12, [1, 2, 3]],
    [10, [1, 2]],
    [1, [1]],
    [0, []],
    [undefined, []],
    ['12', []],
  ])('%s friends give %j', (count, labels) => {
    expect(pageButtonLabels(count)).toEqual(labels);
  });
});

describe('friendship', () => {
  it.each<[FriendshipStatus, string, { method: string; next: FriendshipStatus } | null]>([
    ['none', 'Добавить в друзья', { method: 'PUT', next: 'sended' }],
    ['received', 'Предлагает подружиться', { method: 'PUT', next: 'friend' }],
    ['friend', 'Удалить из друзей', { method: 'DELETE', next: 'none' }],
    ['sended', 'Заявка отправлена', null],
  ])('%s: labelled "%s"; a press does %j', (status, label, action) => {
    expect(FRIENDSHIP_LABELS[status]).toBe(label);
    const got = friendshipAction(status, 'a/b c');
    expect(got && { method: got.method, next: got.next }).toEqual(action);
    if (got) {
      expect(got.path).toBe(
        got.method === 'PUT' ? 'users/friends/requests/a%2Fb%20c' : 'users/friends/a%2Fb%20c',
      );
    }
  });

  it.each<[unknown, FriendshipStatus]>([
    ['received', 'received'],
    ['"friend"', 'friend'],
    ['sended\n', 'sended'],
    ['blocked', 'none'],
    [null, 'none'],
    [{ status: 'friend' }, 'none'],
  ])('the answer %j reads as %s', (answer, status) => {
    expect(asFriendshipStatus(answer)).toBe(status);
  });
});

// Headers of real files of each format, cut to what the size needs.
const png = (w: number, h: number) => {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, w);
  new DataView(b.buffer).setUint32(20, h);
  return b;
};
const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const le16 = (n: number) => [n & 0xff, n >> 8];
const be16 = (n: number) => [n >> 8, n & 0xff];

describe('picture size from the header', () => {
  it.each<[string, Uint8Array, ReturnType<typeof readPictureSize>]>([
    ['PNG', png(1920, 1080), { type: 'image/png', width: 1920, height: 1080 }],
    ['GIF', bytes('GIF89a', le16(320), le16(200)), { type: 'image/gif', width: 320, height: 200 }],
    [
      'JPEG after an APP0 segment',
      bytes(
        [0xff, 0xd8, 0xff, 0xe0],
        be16(6),
        'JFIF',
        [0xff, 0xc0],
        be16(11),
        [8],
        be16(768),
        be16(1024),
        [3],
      ),
      { type: 'image/jpeg', width: 1024, height: 768 },
    ],
    [
      'progressive JPEG; the Huffman table segment is not a frame',
      bytes([0xff, 0xd8, 0xff, 0xc4], be16(4), [0, 0], [0xff, 0xc2], be16(11), [8], be16(50), be16(60), [3]),
      { type: 'image/jpeg', width: 60, height: 50 },
    ],
    [
      'lossy WebP',
      bytes(
        'RIFF',
        [0, 0, 0, 0],
        'WEBPVP8 ',
        [0, 0, 0, 0],
        [0, 0, 0, 0x9d, 0x01, 0x2a],
        le16(640),
        le16(480),
      ),
      { type: 'image/webp', width: 640, height: 480 },
    ],
    [
      'extended WebP',
      bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8X', [10, 0, 0, 0], [0, 0, 0, 0], [0x7f, 0x07, 0], [0x37, 0x04, 0]),
      { type: 'image/webp', width: 1920, height: 1080 },
    ],
    [
      'BMP stored bottom-up',
      bytes(
        'BM',
        [0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0],
        [40, 0, 0, 0],
        [0x80, 0x07, 0, 0],
        [0x38, 0x04, 0, 0],
      ),
      { type: 'image/bmp', width: 1920, height: 1080 },
    ],
    [
      'BMP stored top-down (negative height)',
      bytes(
        'BM',
        [0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0],
        [40, 0, 0, 0],
        [0x80, 0x07, 0, 0],
        [0xc8, 0xfb, 0xff, 0xff],
      ),
      { type: 'image/bmp', width: 1920, height: 1080 },
    ],
    [
      'BMP of the oldest header',
      bytes('BM', [0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0], [12, 0, 0, 0], le16(64), le16(32), [1, 0, 24, 0]),
      { type: 'image/bmp', width: 64, height: 32 },
    ],
    [
      'BMP of an unknown header',
      bytes('BM', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [20, 0, 0, 0], Array(12).fill(0)),
      null,
    ],
    ['text', bytes('hello, this is not a picture at all'), null],
    ['a PNG signature alone', png(1, 1).slice(0, 8), null],
    ['JPEG image data before any frame header', bytes([0xff, 0xd8, 0xff, 0xda], be16(2)), null],
  ])('%s', (_name, header, size) => {
    expect(readPictureSize(header)).toEqual(size);
  });

  it.each<[string, number, ReturnType<typeof readPictureSize>, boolean]>([
    ['an ordinary picture', 1000, { type: 'image/png', width: 1920, height: 1080 }, true],
    ['an empty file', 0, null, false],
    ['not a picture', 10, null, false],
    ['no pixels', 40, { type: 'image/png', width: 0, height: 10 }, false],
    ['50 megapixels', 5000, { type: 'image/png', width: 10000, height: 5000 }, false],
    ['just at the limit', 5000, { type: 'image/png', width: PIXEL_LIMIT / 5000, height: 5000 }, true],
  ])('%s: usable %s', (_name, fileSize, size, usable) => {
    expect(pictureProblem(fileSize, size) === null).toBe(usable);
  });

  it.each([
    ['wide', 1920, 1080],
    ['tall', 600, 2400],
  ])('a %s picture is stretched whole onto the whole square, nothing cut', (_name, w, h) => {
    expect(stretchRect(w, h, 250, 250)).toEqual({
      sx: 0,
      sy: 0,
      sw: w,
      sh: h,
      dx: 0,
      dy: 0,
      dw: 250,
      dh: 250,
    });
  });
});

describe('user cache', () => {
  const ann = { id: 'a-1', username: 'ann', level: 1 };
  const bob = { id: 'b-2', username: 'bob', level: 2 };
  const cached = () => JSON.parse(host.files.get(USER_CACHE_FILE) ?? '[]');

  it.each<[string, string, typeof ann | null]>([
    ['an id (holds "-")', 'b-2', bob],
    ['a user name', 'ann', ann],
    ['a user name that is some id', 'a-1x', null],
    ['an id given as a name', 'b2', null],
  ])('finds by %s', async (_name, key, found) => {
    host.files.set(USER_CACHE_FILE, JSON.stringify([ann, bob]));
    expect(await findCachedUser(key)).toEqual(found);
  });

  it('adds only new users, first and in order; cached copies stay as they are', async () => {
    host.files.set(USER_CACHE_FILE, JSON.stringify([ann]));
    const carol = { id: 'c-3', username: 'carol', level: 3 };
    await addCachedUsers([bob, { ...ann, level: 99 }, carol]);
    expect(cached()).toEqual([bob, carol, ann]);
  });

  it('stores a fresh copy last, replacing the old one', async () => {
    host.files.set(USER_CACHE_FILE, JSON.stringify([ann, bob]));
    await storeCachedUser({ ...ann, level: 5 });
    expect(cached()).toEqual([bob, { ...ann, level: 5 }]);
  });

  it('an unreadable file counts as empty', async () => {
    host.files.set(USER_CACHE_FILE, '{not json');
    expect(await findCachedUser('ann')).toBeNull();
    await storeCachedUser(bob);
    expect(cached()).toEqual([bob]);
  });

  it('updates started together all land: none overwrites another', async () => {
    const carol = { id: 'c-3', username: 'carol', level: 3 };
    await Promise.all([addCachedUsers([ann]), addCachedUsers([bob]), storeCachedUser(carol)]);
    expect(
      cached()
        .map((u: { username: string }) => u.username)
        .sort(),
    ).toEqual(['ann', 'bob', 'carol']);
  });
});
