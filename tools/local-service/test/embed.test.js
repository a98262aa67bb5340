// Runs the embed page's own script against a stub DOM and checks the
// messages it posts to its parent frame.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { startTestService } from './helpers.js';

class Element {
  constructor() {
    this.listeners = {};
    this.options = [];
    this.value = '';
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  fire(name) {
    for (const fn of this.listeners[name] || []) fn({ type: name });
  }
  add(option) {
    this.options.push(option);
  }
}

function runPage(html) {
  const script = /<script>([\s\S]*)<\/script>/.exec(html)[1];
  const video = new Element();
  video.currentTime = 0;
  video.duration = NaN;
  video.plays = 0;
  video.play = () => {
    video.plays++;
    return Promise.resolve();
  };
  const elements = { video, episode: new Element(), translation: new Element() };
  const posted = [];
  const parent = {
    postMessage: (data, origin) => posted.push({ data: JSON.parse(JSON.stringify(data)), origin }),
  };
  const context = {
    document: { getElementById: (id) => elements[id] },
    Option: function Option(text, value) {
      this.text = text;
      this.value = String(value);
    },
  };
  context.window = { parent };
  vm.createContext(context);
  vm.runInContext(script, context);
  return { ...elements, posted };
}

describe('embed page', () => {
  let t;
  before(async () => {
    t = await startTestService({ discord: false });
  });
  after(() => t.close());

  async function load(query = '') {
    const link = (await t.api('GET', 'videos/kodiklink/1')).text;
    const res = await fetch(link + query);
    assert.equal(res.status, 200);
    return runPage(await res.text());
  }

  test('posts the current episode at once, then time and duration as the video plays', async () => {
    const p = await load('?episode=2');
    assert.equal(p.posted.length, 1);
    const first = p.posted[0];
    assert.equal(first.origin, '*');
    assert.equal(first.data.key, 'kodik_player_current_episode');
    assert.equal(first.data.value.episode, 2);
    assert.equal(typeof first.data.value.translation.title, 'string');
    assert.match(p.video.src, /\/video\/1\/2\/episode\.mp4$/);
    assert.equal(p.video.plays, 1);

    p.video.duration = 24.04;
    p.video.fire('durationchange');
    p.video.currentTime = 95.4;
    p.video.fire('timeupdate');
    assert.deepEqual(
      p.posted.slice(1).map((m) => m.data),
      [
        { key: 'kodik_player_duration_update', value: 24.04 },
        { key: 'kodik_player_time_update', value: 95.4 },
      ],
    );
    // An unknown duration is not posted.
    p.video.duration = Infinity;
    p.video.fire('durationchange');
    assert.equal(p.posted.length, 3);
  });

  test('choosing another episode or translation posts the new current episode', async () => {
    const p = await load();
    const titles = p.translation.options.map((o) => o.text);
    assert.ok(titles.includes('AniLibria.TV'));
    p.episode.value = '3';
    p.episode.fire('change');
    assert.match(p.video.src, /\/video\/1\/3\/episode\.mp4$/);
    const idx = titles.indexOf('JAM');
    p.translation.value = String(idx);
    p.translation.fire('change');
    const last = p.posted.at(-1).data;
    assert.equal(last.key, 'kodik_player_current_episode');
    assert.equal(last.value.episode, 3);
    assert.equal(last.value.translation.title, 'JAM');
  });

  test('a translation named in the query starts selected; unknown episodes fall back to the first', async () => {
    const p = await load(`?episode=999&translation=${encodeURIComponent('Studio Band')}`);
    assert.equal(p.posted[0].data.value.episode, 1);
    assert.equal(p.posted[0].data.value.translation.title, 'Studio Band');
  });
});
