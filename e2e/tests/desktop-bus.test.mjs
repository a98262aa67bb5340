// The desktop's side of playback on a session bus of the test's own: the
// player's entry in the desktop's media controls (read and driven with gdbus,
// as a shell's widget would) and the screen saver inhibitions, seen by a
// stand-in screen saver that owns the service's name.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { repoRoot } from '../lib/paths.mjs';
import {
  goHome,
  offerSources,
  openAnime,
  playsPast,
  refuseWatchSaves,
  startWatching,
  videoState,
} from '../lib/player.mjs';
import { openSignedInStage, openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME } from '../lib/seed.mjs';

const run = promisify(execFile);

const MPRIS_PREFIX = 'org.mpris.MediaPlayer2.';
const OUR_NAME = 'org.mpris.MediaPlayer2.kinora';
const PLAYER = 'org.mpris.MediaPlayer2.Player';
const fakeScreenSaver = join(repoRoot, 'build', 'test-artifacts', 'fake-screen-saver');

// A private session bus; stop() ends the daemon.
async function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: daemon.stdout });
  const [address] = await once(lines, 'line');
  return {
    address: address.trim(),
    async stop() {
      if (daemon.exitCode !== null) return;
      const exited = once(daemon, 'exit');
      daemon.kill('SIGTERM');
      await exited;
    },
  };
}

// The stand-in screen saver: every Inhibit and UnInhibit it answered, in order.
async function startScreenSaver(address) {
  const child = spawn(fakeScreenSaver, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const calls = [];
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`fake screen saver exited with ${code}`)));
    lines.on('line', (line) => {
      if (line === 'ready') resolve();
      else calls.push(JSON.parse(line));
    });
  });
  await ready;
  return {
    calls,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGTERM');
      await exited;
    },
  };
}

async function waitUntil(what, check, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

describe('desktop bus', () => {
  let stage, service, host, bus, saver;

  const gdbus = async (...args) => {
    const { stdout } = await run('gdbus', ['call', '--session', ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    return stdout.trim();
  };
  const busNames = async () => {
    const out = await gdbus(
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.ListNames',
    );
    return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
  };
  const mprisNames = async () => (await busNames()).filter((n) => n.startsWith(MPRIS_PREFIX));
  const property = (iface, name) =>
    gdbus(
      '--dest',
      OUR_NAME,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      'org.freedesktop.DBus.Properties.Get',
      iface,
      name,
    );
  const playerMethod = (method, ...args) =>
    gdbus(
      '--dest',
      OUR_NAME,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      `${PLAYER}.${method}`,
      ...args,
    );
  const inhibits = () => saver.calls.filter((c) => c.call === 'Inhibit' && c.app === 'Kinora');
  const releases = () => {
    const ours = new Set(inhibits().map((c) => `${c.sender} ${c.cookie}`));
    return saver.calls.filter((c) => c.call === 'UnInhibit' && ours.has(`${c.sender} ${c.cookie}`));
  };
  const metadataOf = (name) =>
    gdbus(
      '--dest',
      name,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      'org.freedesktop.DBus.Properties.Get',
      PLAYER,
      'Metadata',
    );
  const watch = async () => {
    await goHome(host);
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await playsPast(host, 1);
  };

  before(async () => {
    assert.ok(existsSync(fakeScreenSaver), `${fakeScreenSaver} is built with the host`);
    bus = await startBus();
    saver = await startScreenSaver(bus.address);
    ({ stage, service, host } = await openSignedInStage({
      async prepare(s) {
        service = s.service;
        s.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
        await refuseWatchSaves(service);
        await offerSources(service, ANIME.id, [{ quality: 1080, kind: 'hls' }]);
      },
    }));
  });
  after(async () => {
    if (process.env.E2E_VERBOSE) console.log('screen saver calls', saver?.calls);
    await stage?.close();
    await saver?.stop();
    await bus?.stop();
  });

  test('an episode that plays shows in the media controls with its title and episode; one inhibition', async () => {
    assert.deepEqual(await mprisNames(), [], 'nothing before the player');
    await watch();
    await waitUntil('the media controls entry', async () => (await mprisNames()).includes(OUR_NAME));
    // The page's media session is off, so no entry carries the title but ours
    // (neither as it is nor garbled into Latin-1).
    assert.equal(await host.execute('return typeof navigator.mediaSession'), 'undefined');
    const garbled = Buffer.from(ANIME.title, 'utf8').toString('latin1');
    for (const name of (await mprisNames()).filter((n) => n !== OUR_NAME)) {
      const other = await metadataOf(name).catch((err) => String(err));
      assert.ok(!other.includes(ANIME.title) && !other.includes(garbled), `${name}: ${other}`);
    }

    const metadata = await property(PLAYER, 'Metadata');
    assert.match(metadata, new RegExp(`'xesam:title': <'${ANIME.title}'>`), metadata);
    assert.match(metadata, /'xesam:artist': <\['1 серия'\]>/, metadata);
    assert.match(metadata, /'mpris:artUrl': <'https?:\/\/[^']+'>/, metadata);
    assert.match(metadata, /'mpris:length': <int64 2\d{7}>/, 'the 24 s episode, in microseconds');
    assert.equal(await property(PLAYER, 'PlaybackStatus'), "(<'Playing'>,)");
    assert.equal(await property('org.mpris.MediaPlayer2', 'Identity'), "(<'Kinora'>,)");
    assert.equal(await property('org.mpris.MediaPlayer2', 'DesktopEntry'), "(<'tv.kinora.client'>,)");

    // Between the player's reports the host moves the position on by itself.
    const first = Number(/int64 (\d+)/.exec(await property(PLAYER, 'Position'))[1]);
    await pause(1500);
    const second = Number(/int64 (\d+)/.exec(await property(PLAYER, 'Position'))[1]);
    const video = await videoState(host);
    assert.ok(second - first > 1000000, `position moves while playing: ${first} -> ${second}`);
    assert.ok(
      Math.abs(second / 1e6 - video.time) < 1.5,
      `${second / 1e6} s on the bus, ${video.time} s played`,
    );

    await waitUntil('one inhibition', () => inhibits().length === 1);
    assert.equal(inhibits()[0].app, 'Kinora');
    assert.equal(releases().length, 0);
  });

  // WebKit's web process would export a bare entry of its own for a playing
  // video and inhibit the screen saver itself; its module keeps it off the bus.
  test('no second entry shows while a video plays, and only the host calls the screen saver', async () => {
    const deadline = Date.now() + 3000;
    while (Date.now() < deadline) {
      assert.deepEqual(await mprisNames(), [OUR_NAME]);
      await pause(250);
    }
    assert.equal((await videoState(host)).paused, false, 'the video played all along');
    const ours = inhibits()[0].sender;
    assert.deepEqual(
      saver.calls.filter((c) => c.sender !== ours),
      [],
      'no calls from another connection',
    );
  });

  test('PlayPause from the bus pauses the video and again resumes it; pausing releases the inhibition', async () => {
    await playerMethod('PlayPause');
    await host.waitFor("return document.querySelector('.video_container_video').paused");
    await waitUntil(
      'Paused on the bus',
      async () => (await property(PLAYER, 'PlaybackStatus')) === "(<'Paused'>,)",
    );
    await waitUntil('the release', () => releases().length === 1);
    assert.equal(releases()[0].cookie, inhibits()[0].cookie);

    await playerMethod('PlayPause');
    const before = (await videoState(host)).time;
    await playsPast(host, before + 0.5);
    await waitUntil(
      'Playing on the bus',
      async () => (await property(PLAYER, 'PlaybackStatus')) === "(<'Playing'>,)",
    );
    await waitUntil('a new inhibition', () => inhibits().length === 2);
    assert.equal(releases().length, 1);
  });

  test('SetPosition for the current track moves the video; a stale track id is ignored', async () => {
    const metadata = await property(PLAYER, 'Metadata');
    const track = /'mpris:trackid': <objectpath '([^']+)'>/.exec(metadata)[1];
    await playerMethod('SetPosition', "'/tv/kinora/client/track/0'", '2000000');
    await pause(500);
    assert.ok((await videoState(host)).time > 1.5, 'a request for another track changes nothing');
    await playerMethod('SetPosition', `'${track}'`, '15000000');
    await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return v.currentTime >= 15 && v.currentTime < 20",
    );
  });

  test('leaving the player removes the entry and releases the inhibition', async () => {
    await goHome(host);
    await waitUntil('the entry to go', async () => !(await mprisNames()).includes(OUR_NAME));
    await waitUntil('the release', () => releases().length === 2);
    assert.equal(releases()[1].cookie, inhibits()[1].cookie);
    assert.equal(inhibits().length, 2, 'nothing asked for after the player closed');
  });

  test('with the media controls switched off nothing shows on the bus, but the screen still stays awake', async () => {
    await host.execute("localStorage.setItem('system_media_controls_disabled', 'true')");
    await watch();
    await waitUntil('the inhibition', () => inhibits().length === 3);
    await pause(1000);
    const names = await mprisNames();
    assert.ok(!names.includes(OUR_NAME), names.join(' '));
    for (const name of names) assert.ok(!(await metadataOf(name)).includes(ANIME.title), name);
    await goHome(host);
    await waitUntil('the release', () => releases().length === 3);
    await host.execute("localStorage.removeItem('system_media_controls_disabled')");
  });

  test('closing the window while a video plays releases the inhibition', async () => {
    const before = inhibits().length;
    await watch();
    await waitUntil('the inhibition', () => inhibits().length === before + 1);
    const cookie = inhibits()[before].cookie;
    assert.ok(!releases().some((c) => c.cookie === cookie));
    // The window goes with the script still running: the driver's answer is an error.
    await host
      .execute(
        `document.dispatchEvent(new CustomEvent('kinora:invoke', {
          detail: JSON.stringify({ id: 1e9, cmd: 'plugin:window|close', args: { label: 'main' } }) }))`,
      )
      .catch(() => {});
    await waitUntil('the release at exit', () => releases().some((c) => c.cookie === cookie));
    // Over play, pause, seek, leaving and closing: the host's calls only, each
    // inhibition given back.
    const senders = new Set(inhibits().map((c) => c.sender));
    assert.deepEqual(
      saver.calls.filter((c) => !senders.has(c.sender)),
      [],
      'no calls from another connection',
    );
    assert.equal(releases().length, inhibits().length);
  });
});

describe('desktop bus missing', () => {
  let stage, host;

  before(async () => {
    ({ stage, host } = await openSignedInStage({
      async prepare(s) {
        // A bus address with nothing behind it: the desktop services are gone.
        s.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(s.home.root, 'no-bus')}`;
        await refuseWatchSaves(s.service);
        await offerSources(s.service, ANIME.id, [{ quality: 1080, kind: 'hls' }]);
      },
    }));
  });
  after(() => stage?.close());

  test('the player plays, pauses and closes as ever', async () => {
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await playsPast(host, 1);
    await host.execute("document.querySelector('.video_container_play_space3').click()");
    await host.waitFor("return document.querySelector('.video_container_video').paused");
    await goHome(host);
  });
});

// The web process is kept off the session bus, not off the accessibility bus:
// the host's side of WebKit finds that one and hands its address over.
const A11Y_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
describe('the accessibility bus', { skip: !existsSync(A11Y_LAUNCHER) && `no ${A11Y_LAUNCHER}` }, () => {
  let stage, bus, launcher, a11yAddress;

  before(async () => {
    bus = await startBus();
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    launcher = spawn(A11Y_LAUNCHER, [], { env, stdio: 'ignore' });
    a11yAddress = await waitUntil('the accessibility bus', async () => {
      const out = await run(
        'gdbus',
        [
          'call',
          '--session',
          '--dest',
          'org.a11y.Bus',
          '--object-path',
          '/org/a11y/bus',
          '--method',
          'org.a11y.Bus.GetAddress',
        ],
        { env },
      ).catch(() => null);
      return out && /'([^']+)'/.exec(out.stdout)?.[1];
    });
    stage = await openStage({ service: true });
    stage.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    await stage.startHost();
  });
  after(async () => {
    await stage?.close();
    if (launcher && launcher.exitCode === null) {
      const exited = once(launcher, 'exit');
      launcher.kill('SIGTERM');
      await exited;
    }
    await bus?.stop();
  });

  test('the web process joins the accessibility bus under its own name', async () => {
    const a11y = (...args) =>
      run('gdbus', [
        'call',
        '--address',
        a11yAddress,
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        ...args,
      ]);
    const name = await waitUntil('the web process on the accessibility bus', async () => {
      const { stdout } = await a11y('--method', 'org.freedesktop.DBus.ListNames');
      return [...stdout.matchAll(/'([^']+)'/g)]
        .map((m) => m[1])
        .find((n) => n.startsWith('tv.kinora.client.Sandboxed.WebProcess-'));
    });
    const { stdout } = await a11y('--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
    const pid = /uint32 (\d+)/.exec(stdout)[1];
    assert.match(readFileSync(`/proc/${pid}/comm`, 'utf8'), /^WebKitWebProces/);
  });
});
