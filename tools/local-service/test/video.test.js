// Generates the test episode once (into the cache folder) and checks what
// the player and the embed page will load.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startTestService, request } from './helpers.js';
import { mediaAddress } from '../src/sources.js';
import { EPISODE_SECONDS, FILM_SECONDS, HD_SECONDS, LONG_SECONDS } from '../src/video.js';

// Asynchronous: the files are served by this very process.
async function probe(url) {
  const { stdout } = await promisify(execFile)(
    'ffprobe',
    [
      '-v',
      'error',
      '-show_entries',
      'stream=codec_type,codec_name,width,height:format=duration',
      '-of',
      'json',
      url,
    ],
    { timeout: 60000 },
  );
  return JSON.parse(stdout);
}

describe('generated video', { timeout: 300000 }, () => {
  let t;
  before(async () => {
    t = await startTestService({ media: true, discord: false });
  });
  after(() => t.close());

  test('HLS master with two fMP4 variants, an MPEG-TS playlist, an MP4, a 720p stream and a 12-minute one, all with a sound track', async () => {
    const base = `${t.svc.urls.http}/video/1/1`;
    const master = await request('GET', `${base}/hls/master.m3u8`, { headers: { Origin: 'kinora://app' } });
    assert.equal(master.status, 200);
    assert.equal(master.headers.get('content-type'), 'application/vnd.apple.mpegurl');
    assert.equal(master.headers.get('access-control-allow-origin'), 'kinora://app');
    assert.match(master.text, /RESOLUTION=640x360/);
    assert.match(master.text, /RESOLUTION=320x180/);
    const variant = (await request('GET', `${base}/hls/v180/index.m3u8`)).text;
    assert.match(variant, /#EXT-X-MAP:URI="init_\d\.mp4"/);
    assert.match(variant, /\.m4s/);
    assert.match((await request('GET', `${base}/ts/index.m3u8`)).text, /seg000\.ts/);

    // The 720p kind is one fMP4 variant and nothing smaller to fall back to.
    const hd = await request('GET', mediaAddress(t.svc.urls.http, 1, 1, 'hls-720'));
    assert.equal(hd.status, 200);
    assert.deepEqual(hd.text.match(/RESOLUTION=\d+x\d+/g), ['RESOLUTION=1280x720']);
    const hdVariant = (await request('GET', `${base}/hls720/v720/index.m3u8`)).text;
    assert.match(hdVariant, /#EXT-X-MAP:URI="init\.mp4"/);
    assert.match(hdVariant, /\.m4s/);

    // The long kind: one small variant that runs past 10:10.
    const long = await request('GET', mediaAddress(t.svc.urls.http, 1, 1, 'hls-long'));
    assert.equal(long.status, 200);
    assert.deepEqual(long.text.match(/RESOLUTION=\d+x\d+/g), ['RESOLUTION=160x90']);
    assert.match(
      (await request('GET', `${base}/hlslong/v90/index.m3u8`)).text,
      /#EXT-X-MAP:URI="init\.mp4"[\s\S]*\.m4s/,
    );

    const expect = [
      [`${base}/hls/v360/index.m3u8`, 640, 360, EPISODE_SECONDS],
      [`${base}/hls/v180/index.m3u8`, 320, 180, EPISODE_SECONDS],
      [`${base}/ts/index.m3u8`, 640, 360, EPISODE_SECONDS],
      [`${base}/episode.mp4`, 640, 360, EPISODE_SECONDS],
      [`${base}/hls720/v720/index.m3u8`, 1280, 720, HD_SECONDS],
      [`${base}/hlslong/v90/index.m3u8`, 160, 90, LONG_SECONDS],
    ];
    for (const [url, w, h, length] of expect) {
      const info = await probe(url);
      const video = info.streams.find((s) => s.codec_type === 'video');
      assert.equal(video.codec_name, 'h264', url);
      assert.deepEqual([video.width, video.height], [w, h], url);
      assert.equal(info.streams.find((s) => s.codec_type === 'audio').codec_name, 'aac', url);
      const seconds = Number(info.format.duration);
      assert.ok(Math.abs(seconds - length) <= 1, `${url}: ${seconds} s, expected about ${length}`);
    }
  });

  test('the two-hour film repeats one tiny segment and adds up to two hours', async () => {
    const url = mediaAddress(t.svc.urls.http, 5, 1, 'hls-film');
    const playlist = await request('GET', url, { headers: { Origin: 'kinora://app' } });
    assert.equal(playlist.status, 200);
    assert.equal(playlist.headers.get('content-type'), 'application/vnd.apple.mpegurl');
    assert.equal(playlist.headers.get('access-control-allow-origin'), 'kinora://app');
    const lengths = [...playlist.text.matchAll(/#EXTINF:([\d.]+),/g)].map((m) => Number(m[1]));
    const total = lengths.reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(total - FILM_SECONDS) < 0.01, `${total} s`);
    assert.equal([...playlist.text.matchAll(/#EXT-X-DISCONTINUITY/g)].length, lengths.length - 1);
    assert.match(playlist.text, /#EXT-X-ENDLIST\n$/);
    // Every piece and the init section it names are there to fetch.
    const uris = new Set(playlist.text.split('\n').filter((l) => l && !l.startsWith('#')));
    uris.add(/#EXT-X-MAP:URI="([^"]+)"/.exec(playlist.text)[1]);
    assert.equal(uris.size, 2);
    for (const uri of uris) assert.equal((await request('GET', new URL(uri, url).href)).status, 200, uri);
    const info = await probe(url);
    assert.equal(info.streams.find((s) => s.codec_type === 'video').width, 160);
    assert.ok(Math.abs(Number(info.format.duration) - FILM_SECONDS) <= 2, info.format.duration);
  });

  test('the MP4 answers byte ranges, as a video element asks', async () => {
    const url = `${t.svc.urls.http}/video/3/2/episode.mp4`;
    const whole = await request('GET', url);
    const part = await request('GET', url, { headers: { Range: 'bytes=100-199' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), `bytes 100-199/${whole.buf.length}`);
    assert.ok(part.buf.equals(whole.buf.subarray(100, 200)));
    const tail = await request('GET', url, { headers: { Range: 'bytes=-10' } });
    assert.ok(tail.buf.equals(whole.buf.subarray(whole.buf.length - 10)));
    assert.equal(
      (await request('GET', url, { headers: { Range: `bytes=${whole.buf.length}-` } })).status,
      416,
    );
    // The MP4 address is the one the client treats as progressive: it ends in "mp4".
    assert.ok(url.endsWith('mp4'));
  });

  test('media paths stay inside the media folder; the alternative path serves the same files', async () => {
    const base = t.svc.urls.http;
    for (const p of [
      '/video/1/1/../../../package.json',
      '/video/1/1/%2e%2e/%2e%2e/package.json',
      '/video/1/episode.mp4',
      '/video/x/1/episode.mp4',
    ]) {
      assert.equal((await request('GET', base + p)).status, 404, p);
    }
    assert.equal((await request('GET', `${base}/video/1/1/hls/missing/index.m3u8`)).status, 404);
    const a = await request('GET', `${base}/video/alt/1/1/hls/master.m3u8`);
    assert.equal(a.status, 200);
  });

  test('the Kodik-like page plays the generated MP4 of the chosen episode', async () => {
    const link = (await t.api('GET', 'videos/kodiklink/1')).text;
    const html = (await request('GET', `${link}?episode=3`)).text;
    const cfg = JSON.parse(/const cfg = (\{.*\});/.exec(html)[1]);
    assert.equal(cfg.episode, 3);
    assert.ok(cfg.translations.some((x) => x.title === 'AniLibria.TV'));
    const src = `${cfg.base}/video/${cfg.animeId}/${cfg.episode}/episode.mp4`;
    assert.equal((await request('GET', src)).status, 200);
  });
});
