import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { startForeignServer } from '../lib/foreign.mjs';
import { installRecordingOpener } from '../lib/opener.mjs';
import { repoRoot } from '../lib/paths.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const SECRET = 'copied-by-the-user-4711';

// An embedded page from another origin (like the third-party player and its
// ads): it tries to read the clipboard at once, and offers a button and a
// link that try to open a window, each filling the whole frame.
const FRAME_PAGE = `<!doctype html><style>
body{margin:0} #open,#link{position:fixed;left:0;width:100%;height:50%;display:block}
#open{top:0} #link{top:50%}</style>
<button id="open" onclick="window.open(location.origin + '/from-frame-open')">open</button>
<a id="link" target="_blank" href="/from-frame-link">link</a>
<textarea id="box"></textarea>
<script>
const box = document.getElementById('box');
box.focus();
const ok = document.execCommand('paste');
fetch('/report', { method: 'POST', body: JSON.stringify({ ok, value: box.value }) });
</script>`;

// Owns the display's clipboard with a known text, as a copy in another
// program would; xclip serves it until it is killed.
async function fillClipboard(display, text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-quiet'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  xclip.stdin.end(text);
  await pause(300);
  const check = spawn('xclip', ['-selection', 'clipboard', '-o'], {
    env: { ...process.env, DISPLAY: display },
  });
  let out = '';
  check.stdout.on('data', (c) => (out += c));
  await once(check, 'exit');
  assert.equal(out, text, 'the clipboard holds the known text');
  return xclip;
}

describe('embedded frames and the page get no clipboard and no system browser', () => {
  let stage, host, opener, foreign, origin, reports, xclip;
  before(async () => {
    foreign = await startForeignServer({ '/frame': FRAME_PAGE }, '<p>popped</p>');
    ({ origin, reports } = foreign);
    stage = await openStage();
    opener = installRecordingOpener(stage.home);
    xclip = await fillClipboard(stage.display.display, SECRET);
    host = await stage.startHost();
  });
  after(async () => {
    xclip?.kill('SIGTERM');
    await stage?.close();
    foreign?.close();
  });

  // Puts the frame over the page and waits until its script ran.
  async function addFrame() {
    const before = reports.length;
    await host.execute(
      `document.getElementById('frame')?.remove();
       const f = document.createElement('iframe'); f.src = arguments[0]; f.id = 'frame';
       f.style.cssText = 'position:fixed;z-index:99999;left:100px;top:100px;width:400px;height:300px;border:0';
       document.body.appendChild(f);`,
      `${origin}/frame`,
    );
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && reports.length === before) await pause(100);
  }

  test('paste from the page and from an embedded frame gives nothing', async () => {
    const page = await host.execute(`
      const box = document.createElement('textarea');
      document.body.appendChild(box);
      box.focus();
      const ok = document.execCommand('paste');
      const value = box.value;
      box.remove();
      return { ok, value };`);
    assert.equal(page.value, '');
    assert.equal(page.ok, false);

    await addFrame();
    assert.equal(reports.length, 1, 'the frame reported its paste');
    assert.deepEqual(reports[0], { ok: false, value: '' });
  });

  test("a frame's window.open and _blank link reach no opener; the app's own link does", async () => {
    await addFrame();
    // Clicks at the frame's upper and lower half: its button, then its link.
    const rect = await host.execute(`const r = document.getElementById('frame').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), top: Math.round(r.top + r.height / 4), bottom: Math.round(r.top + 3 * r.height / 4) };`);
    for (const y of [rect.top, rect.bottom]) {
      await host.cmd('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', x: rect.x, y, origin: 'viewport' },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
    }
    await host.execute(`document.getElementById('frame').remove();
      const a = document.createElement('a');
      a.id = 'own-link'; a.href = 'https://kinora.example/own-link'; a.target = '_blank'; a.textContent = 'own';
      a.style.cssText = 'position:fixed;z-index:99999;left:400px;top:300px';
      document.body.appendChild(a);`);
    await host.click('#own-link');
    await opener.waitFor('https://kinora.example/own-link');
    await pause(1000);
    assert.deepEqual(opener.opened(), ['https://kinora.example/own-link']);
    assert.equal(await host.url(), 'kinora://app/');
  });
});

describe('automation', () => {
  test('the host reports the version it was built as', async () => {
    const stage = await openStage();
    try {
      const host = await stage.startHost({ binary: join(repoRoot, 'build', 'test-artifacts', 'kinora') });
      assert.equal(host.capabilities.browserVersion, '0.5.7');
    } finally {
      await stage.close();
    }
  });
});
