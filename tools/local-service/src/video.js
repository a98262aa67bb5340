// The test episode: 24 s of a moving test pattern with a tone, as HLS with
// two fMP4 variants (640x360, 320x180), as HLS with MPEG-TS segments and as
// a progressive MP4. Beside it a longer 1280x720 stream with one fMP4
// variant, for measuring playback cost at a size real episodes have, and a
// 12-minute stream, tiny and silent, for saves and resumes far into an episode.
import fs from 'node:fs';
import path from 'node:path';
import { ensureCached, run } from './cache.js';

export const EPISODE_SECONDS = 24;
// Start, the controls' fade and 20 s of measured playback fit with room to spare.
export const HD_SECONDS = 40;
// Long enough to resume at 10:10 and play on from there.
export const LONG_SECONDS = 720;

function sourceArgs(size = '640x360', seconds = EPISODE_SECONDS, rate = 25) {
  // prettier-ignore
  return [
    '-f', 'lavfi', '-i', `testsrc2=s=${size}:r=${rate}:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=f=440:r=44100:d=${seconds}`,
  ];
}

// A keyframe every 2 s at 25 frames a second, so 4 s segments cut cleanly.
// prettier-ignore
const h264 = (gop = 50, preset = 'veryfast') => ['-c:v', 'libx264', '-preset', preset, '-profile:v', 'main', '-pix_fmt', 'yuv420p', '-g', String(gop), '-keyint_min', String(gop), '-sc_threshold', '0'];
const H264 = h264();
const AAC = ['-c:a', 'aac', '-b:a', '96k', '-ac', '2'];

async function makeMedia(dir) {
  const ff = (args) =>
    run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args], { cwd: dir });
  fs.mkdirSync(path.join(dir, 'hls'));
  // prettier-ignore
  await ff([
    ...sourceArgs(),
    '-filter_complex', '[0:v]split=2[v1][v2];[v2]scale=320:180[v2o]',
    '-map', '[v1]', '-map', '1:a', '-map', '[v2o]', '-map', '1:a',
    ...H264, '-b:v:0', '700k', '-b:v:1', '200k', ...AAC,
    '-f', 'hls', '-hls_time', '4', '-hls_playlist_type', 'vod', '-hls_segment_type', 'fmp4',
    '-hls_segment_filename', 'hls/v%v/seg%03d.m4s', '-hls_fmp4_init_filename', 'init.mp4',
    '-master_pl_name', 'master.m3u8', '-var_stream_map', 'v:0,a:0,name:360 v:1,a:1,name:180',
    'hls/v%v/index.m3u8',
  ]);
  fs.mkdirSync(path.join(dir, 'ts'));
  // prettier-ignore
  await ff([
    ...sourceArgs(), '-map', '0:v', '-map', '1:a', ...H264, '-b:v', '700k', ...AAC,
    '-f', 'hls', '-hls_time', '4', '-hls_playlist_type', 'vod', '-hls_segment_type', 'mpegts',
    '-hls_segment_filename', 'ts/seg%03d.ts', 'ts/index.m3u8',
  ]);
  // prettier-ignore
  await ff([...sourceArgs(), '-map', '0:v', '-map', '1:a', ...H264, '-b:v', '700k', ...AAC, '-movflags', '+faststart', 'episode.mp4']);
  fs.mkdirSync(path.join(dir, 'hls720'));
  // prettier-ignore
  await ff([
    ...sourceArgs('1280x720', HD_SECONDS, 30), '-map', '0:v', '-map', '1:a',
    // superfast halves the set-up time against veryfast and keeps CABAC and
    // B-frames, so decoding costs what real streams cost.
    ...h264(60, 'superfast'), '-b:v', '2500k', '-maxrate', '3000k', '-bufsize', '5000k', ...AAC,
    '-f', 'hls', '-hls_time', '4', '-hls_playlist_type', 'vod', '-hls_segment_type', 'fmp4',
    '-hls_segment_filename', 'hls720/v720/seg%03d.m4s', '-hls_fmp4_init_filename', 'init.mp4',
    '-master_pl_name', 'master.m3u8', '-var_stream_map', 'v:0,a:0,name:720',
    'hls720/v%v/index.m3u8',
  ]);
  fs.mkdirSync(path.join(dir, 'hlslong'));
  // prettier-ignore
  await ff([
    '-f', 'lavfi', '-i', `testsrc2=s=160x90:r=5:d=${LONG_SECONDS}`,
    // Silence: a tone of this length would triple the set-up time in the AAC encoder.
    '-f', 'lavfi', '-i', 'anullsrc=r=22050:cl=mono', '-t', String(LONG_SECONDS),
    '-map', '0:v', '-map', '1:a',
    ...h264(10, 'ultrafast'), '-b:v', '30k', '-c:a', 'aac', '-b:a', '16k', '-ac', '1',
    '-f', 'hls', '-hls_time', '6', '-hls_playlist_type', 'vod', '-hls_segment_type', 'fmp4',
    '-hls_segment_filename', 'hlslong/v90/seg%03d.m4s', '-hls_fmp4_init_filename', 'init.mp4',
    '-master_pl_name', 'master.m3u8', '-var_stream_map', 'v:0,a:0,name:90',
    'hlslong/v%v/index.m3u8',
  ]);
  for (const f of [
    'hls/master.m3u8',
    'hls/v360/index.m3u8',
    'hls/v180/index.m3u8',
    'ts/index.m3u8',
    'episode.mp4',
    'hls720/master.m3u8',
    'hls720/v720/index.m3u8',
    'hlslong/master.m3u8',
    'hlslong/v90/index.m3u8',
  ]) {
    if (!fs.existsSync(path.join(dir, f))) throw new Error(`ffmpeg did not make ${f}`);
  }
}

export function setupMedia(cacheDir, onMake) {
  return ensureCached(
    cacheDir,
    'media',
    `media-v4-${EPISODE_SECONDS}s-hd${HD_SECONDS}s-long${LONG_SECONDS}s`,
    makeMedia,
    undefined,
    onMake,
  );
}

// A two-hour film for resumes past the first hour, made of nothing new: its
// playlist repeats the first segment of the 12-minute stream, each repeat
// marked as a discontinuity so the player places it by the playlist's own
// timeline. Served as text built on request; no encoding, no disk.
export const FILM_SECONDS = 7200;

export function filmPlaylist(mediaDir) {
  const source = fs.readFileSync(path.join(mediaDir, 'hlslong', 'v90', 'index.m3u8'), 'utf8').split('\n');
  const map = source.find((l) => l.startsWith('#EXT-X-MAP:'));
  const at = source.findIndex((l) => l.startsWith('#EXTINF:'));
  const segment = source.slice(at + 1).find((l) => l.trim() !== '' && !l.startsWith('#'));
  const seconds = Number(/^#EXTINF:([\d.]+)/.exec(source[at] ?? '')?.[1]);
  if (!map || !segment || !(seconds > 0))
    throw new Error('the 12-minute stream has no first segment to repeat');
  const mapUri = /URI="([^"]+)"/.exec(map)?.[1];
  const count = Math.ceil(FILM_SECONDS / seconds);
  const lines = [
    '#EXTM3U',
    '#EXT-X-VERSION:7',
    `#EXT-X-TARGETDURATION:${Math.ceil(seconds)}`,
    '#EXT-X-PLAYLIST-TYPE:VOD',
    '#EXT-X-MEDIA-SEQUENCE:0',
    `#EXT-X-MAP:URI="../hlslong/v90/${mapUri}"`,
  ];
  for (let i = 0; i < count; i++) {
    if (i > 0) lines.push('#EXT-X-DISCONTINUITY');
    // The whole film must add up to FILM_SECONDS, so the last piece is cut short in the playlist.
    const length = Math.min(seconds, FILM_SECONDS - i * seconds);
    lines.push(`#EXTINF:${length.toFixed(6)},`, `../hlslong/v90/${segment.trim()}`);
  }
  lines.push('#EXT-X-ENDLIST', '');
  return lines.join('\n');
}
