import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openStage } from '../lib/stage.mjs';

describe('the host serves the page', () => {
  let stage, display, host;
  before(async () => {
    stage = await openStage();
    display = stage.display;
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('the page comes from the private origin and shows the app', async () => {
    assert.equal(await host.url(), 'kinora://app/');
    await host.waitFor("return document.getElementById('root')?.childElementCount > 0");
    const os = await host.execute('return window.__KINORA_OS__');
    assert.equal(os.os_type, 'linux');
    assert.equal(os.exe_extension, '');
  });

  test('unknown paths give the page, the sound is typed by its bytes', async () => {
    const r = await host.evaluate(`
      const search = await fetch('/search');
      const page = await search.text();
      const wav = await fetch('/osuhit.wav');
      const bytes = new Uint8Array(await wav.arrayBuffer());
      const entry = document.querySelector('script[type="module"]').getAttribute('src');
      return { searchType: search.headers.get('content-type'), hasRoot: page.includes('id="root"'),
               link: search.headers.get('link'), entry,
               wavType: wav.headers.get('content-type'), riff: String.fromCharCode(...bytes.slice(0, 4)),
               wavSize: bytes.length };`);
    assert.match(r.searchType, /^text\/html/);
    assert.ok(r.hasRoot);
    // The page names its start script in its headers, so it is fetched with the page.
    assert.equal(r.link, `<${r.entry}>; rel=modulepreload`);
    assert.equal(r.wavType, 'audio/x-wav');
    assert.equal(r.riff, 'RIFF');
    assert.ok(r.wavSize > 20000);
    // The scheme serves the app under its one origin only.
    const other = await host.evaluate(
      "try { await fetch('kinora://elsewhere/index.html'); return 'served'; } catch (e) { return 'refused'; }",
    );
    assert.equal(other, 'refused');
  });

  test('the window is 1024 x 650 inside and has no decorations', async () => {
    const size = await host.execute('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(size, [1024, 650]);
    const decorated = await host.invoke('plugin:window|is_decorated', { label: 'main' });
    assert.deepEqual(decorated, { ok: true, value: false });
    // The X window manager sees the same: no frame around the client window.
    const tree = execFileSync('xwininfo', ['-root', '-tree'], {
      env: { ...process.env, DISPLAY: display.display },
    }).toString();
    assert.match(tree, /"kinora": \("tv\.kinora\.client" "tv\.kinora\.client"\)\s+1024x650\+0\+0/);

    // The window carries its icon, 128 pixels square.
    const id = /(0x[0-9a-f]+) "kinora": \("tv\.kinora\.client" "tv\.kinora\.client"\)\s+1024x650/.exec(
      tree,
    )[1];
    const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], {
      env: { ...process.env, DISPLAY: display.display },
    }).toString();
    assert.match(icon, /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(128 x 128\)/);
  });
});
