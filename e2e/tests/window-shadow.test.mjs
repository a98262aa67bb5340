// The frameless window casts a shadow where the desktop composites windows:
// here a nested weston, whose output is an X window pictures can be taken of.
// The page still reaches the window's edges, and the edges still resize it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const BACKGROUND = 0x30; // weston's background, grey 0x303030

describe('the window shadow on a compositing desktop', () => {
  let stage, host, dir;
  let shots = 0;
  before(async () => {
    stage = await openStage({ wayland: 'x11' });
    host = await stage.startHost();
    dir = mkdtempSync(join(tmpdir(), 'kinora-shadow-shots-'));
    // Marks on the page's two opposite corners, and a white page between.
    await host.execute(`
      document.body.style.background = '#fff';
      for (const [x, y] of [['left', 'top'], ['right', 'bottom']]) {
        const mark = document.createElement('div');
        mark.style.cssText = 'position:fixed;' + x + ':0;' + y + ':0;width:12px;height:12px;z-index:99999;background:#00ff7f;pointer-events:none';
        document.body.append(mark);
      }`);
    await pause(800);
  });
  after(async () => {
    await stage?.close();
    if (dir && !process.env.KEEP_SHOTS) rmSync(dir, { recursive: true, force: true });
  });

  const shoot = () => {
    const file = join(dir, `${shots++}.png`);
    execFileSync('import', ['-display', stage.display.xDisplay, '-window', 'root', file]);
    return file;
  };
  // The box holding both marks: the page's own area on the screen.
  const pageBox = (file) => {
    const box = execFileSync('convert', [
      file,
      '-fill',
      'black',
      '+opaque',
      '#00ff7f',
      '-format',
      '%@',
      'info:',
    ]).toString();
    const m = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(box.trim());
    assert.ok(m, `the marks are on screen: ${box}`);
    return { width: +m[1], height: +m[2], x: +m[3], y: +m[4] };
  };
  const grey = (file, x, y) => {
    const hex = execFileSync('convert', [
      file,
      '-crop',
      `1x1+${x}+${y}`,
      '-format',
      '%[hex:p{0,0}]',
      'info:',
    ]).toString();
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.trim().slice(i, i + 2), 16));
    return Math.round((r + g + b) / 3);
  };

  test('pixels just outside the page are darker than the desktop, those further away are not', async () => {
    const file = shoot();
    const page = pageBox(file);
    assert.deepEqual([page.width, page.height], [1024, 650], 'the page fills the window to its edges');
    const right = page.x + page.width;
    const bottom = page.y + page.height;
    const far = grey(file, page.x - 60, page.y + 300);
    assert.equal(far, BACKGROUND, 'the desktop itself');
    const nearRight = grey(file, right + 2, page.y + 300);
    const nearBottom = grey(file, page.x + 500, bottom + 3);
    assert.ok(nearRight < BACKGROUND, `a shadow on the right: ${nearRight}`);
    assert.ok(nearBottom < BACKGROUND, `a shadow below: ${nearBottom}`);
    // The page's own edge pixels are the page's, not a frame's.
    assert.equal(grey(file, right - 1, page.y + 300), 0xff);
    assert.equal(grey(file, page.x, page.y + 300), 0xff);
  });

  test('the window is still frameless to the page', async () => {
    assert.deepEqual(await host.invoke('plugin:window|is_decorated', { label: 'main' }), {
      ok: true,
      value: false,
    });
    assert.deepEqual(await host.execute('return [innerWidth, innerHeight]'), [1024, 650]);
  });

  test('pulling the east edge inside the page still widens the window', async () => {
    const page = pageBox(shoot());
    const x = stage.x;
    x.xdotool('mousemove', page.x + 1022, page.y + 300);
    await pause(200);
    x.xdotool('mousedown', 1);
    await pause(200);
    for (let i = 1; i <= 10; i++) {
      x.xdotool('mousemove', page.x + 1022 + i * 6, page.y + 300);
      await pause(40);
    }
    x.xdotool('mouseup', 1);
    await host.waitFor('return innerWidth > 1024', { timeout: 5000 });
    const [width] = await host.execute('return [innerWidth, innerHeight]');
    assert.ok(Math.abs(width - 1084) <= 6, `width ${width}`);
  });
});
