import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startForeignServer } from '../lib/foreign.mjs';
import { installRecordingOpener } from '../lib/opener.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

// A foreign page that tries every way it has to reach the host and reports.
const FRAME_PAGE = `<!doctype html><script>
const report = (what, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ what, value }) });
const tryIt = async (what, fn) => { try { report(what, String(await fn())); } catch (e) { report(what, 'blocked: ' + e.name); } };
const call = JSON.stringify({ id: 1, cmd: 'write_json', args: { filename: 'pwned.json', data: 'x' } });
tryIt('own-document', () => { document.dispatchEvent(new CustomEvent('kinora:invoke', { detail: call })); return 'sent'; });
tryIt('handler', () => typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kinora));
tryIt('parent-document', () => { parent.document.dispatchEvent(new CustomEvent('kinora:invoke', { detail: call })); return 'sent'; });
tryIt('top-document', () => { top.document.dispatchEvent(new CustomEvent('kinora:invoke', { detail: call })); return 'sent'; });
tryIt('post-message', () => { parent.postMessage({ type: 'kinora:invoke', detail: call }, '*'); return 'sent'; });
setTimeout(() => tryIt('top-navigation', () => { top.location.href = location.origin + '/foreign'; return 'sent'; }), 300);
</script>`;

describe('page and host meet only through the relay', () => {
  let stage, home, host, opener, foreign, origin, reports;
  before(async () => {
    foreign = await startForeignServer({ '/frame': FRAME_PAGE });
    ({ origin, reports } = foreign);
    stage = await openStage();
    home = stage.home;
    opener = installRecordingOpener(home);
    host = await stage.startHost();
  });
  after(async () => {
    await stage?.close();
    foreign?.close();
  });

  test('write_json then read_json from the page, byte for byte', async () => {
    const text = '{\n  "название": "Ван-Пис",\n  "n": 1\n}';
    assert.deepEqual(await host.invoke('write_json', { filename: 'e2e.json', data: text }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await host.invoke('read_json', { filename: 'e2e.json' }), { ok: true, value: text });
    assert.equal(readFileSync(join(home.cacheDir, 'e2e.json'), 'utf8'), text);
    assert.deepEqual(await host.invoke('read_json', { filename: 'missing.json' }), {
      ok: false,
      error: 'Файл не найден',
    });
    const escape = await host.invoke('write_json', { filename: '../escape.json', data: 'x' });
    assert.equal(escape.ok, false);
    assert.equal(existsSync(join(home.cacheDir, '..', 'escape.json')), false);
  });

  test('refused and scoped operations', async () => {
    assert.deepEqual(await host.invoke('plugin:process|restart', {}), {
      ok: false,
      error: 'Command plugin:process|restart not allowed by ACL',
    });
    const foreign = await host.invoke('plugin:opener|open_path', { path: 'https://evil.example/auth/goapp' });
    assert.equal(foreign.ok, false);
    assert.deepEqual(await host.invoke('plugin:app|version'), { ok: true, value: '0.5.6' });
    assert.equal(opener.opened().length, 0);
  });

  test('a frame from another origin cannot reach the host', async () => {
    await host.execute(
      `const f = document.createElement('iframe'); f.src = arguments[0]; f.id = 'foreign-frame';
       document.body.appendChild(f);`,
      `${origin}/frame`,
    );
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && !reports.some((r) => r.what === 'top-navigation')) {
      await pause(100);
    }
    const byName = Object.fromEntries(reports.map((r) => [r.what, r.value]));
    assert.equal(byName.handler, 'undefined');
    assert.match(byName['parent-document'], /^blocked/);
    assert.match(byName['top-document'], /^blocked/);
    // The host answers the page's calls in order: had a call of the frame got
    // through, its write would be done once this read is answered.
    assert.deepEqual(await host.invoke('read_json', { filename: 'pwned.json' }), {
      ok: false,
      error: 'Файл не найден',
    });
    assert.equal(existsSync(join(home.cacheDir, 'pwned.json')), false);
    assert.equal(await host.url(), 'kinora://app/');
  });

  test('the page cannot be replaced by a foreign page', async () => {
    await host.execute(`location.href = arguments[0]`, `${origin}/foreign`);
    await pause(1500);
    assert.equal(await host.url(), 'kinora://app/');
    assert.equal(await host.execute('return !!document.getElementById("root")'), true);
  });

  test('web links go to the system browser, never into the window', async () => {
    await host.execute(`
      for (const [id, target] of [['blank-link', '_blank'], ['plain-link', '']]) {
        const a = document.createElement('a');
        a.id = id; a.href = 'https://kinora.example/' + id; a.textContent = id;
        if (target) a.target = target;
        a.style.cssText = 'position:fixed;z-index:99999;left:400px;top:' + (id === 'blank-link' ? 300 : 340) + 'px';
        document.body.appendChild(a);
      }`);
    await host.click('#blank-link');
    await opener.waitFor('https://kinora.example/blank-link');
    await host.click('#plain-link');
    await opener.waitFor('https://kinora.example/plain-link');
    assert.equal(await host.url(), 'kinora://app/');
  });

  test('a new-window request is handed to the opener', async () => {
    await host.execute(`
      const b = document.createElement('button');
      b.id = 'open-window'; b.textContent = 'open';
      b.style.cssText = 'position:fixed;z-index:99999;left:400px;top:380px';
      b.onclick = () => window.open('https://kinora.example/from-window-open');
      document.body.appendChild(b);`);
    await host.click('#open-window');
    await opener.waitFor('https://kinora.example/from-window-open');
    assert.equal(await host.url(), 'kinora://app/');
  });
});
