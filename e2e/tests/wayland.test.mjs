// The client in a Wayland session. A Wayland client never learns where its
// window is, so what the X tests read from the X server is read here from
// the page (its size, the host's window state) or, for a move, from
// pictures of what the compositor shows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir } from '../lib/paths.mjs';
import { openStage } from '../lib/stage.mjs';
import { fillAndSubmit, waitForShell } from '../lib/signin.mjs';
import { DEMO } from '../lib/seed.mjs';
import { pause } from '../lib/settle.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Two presses and releases as WebDriver input: the page sees a real dblclick.
async function doubleClick(host, css) {
  const origin = { [ELEMENT]: await host.find(css) };
  const press = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await host.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, ...press, ...press],
      },
    ],
  });
  await host.cmd('DELETE', '/actions');
}

const state = async (host, op) => (await host.invoke(`plugin:window|${op}`, { label: 'main' })).value;
const pageSize = (host) => host.execute('return [innerWidth, innerHeight]');

describe('the client on a headless Wayland compositor', () => {
  let stage, host;
  before(async () => {
    stage = await openStage({ service: true, wayland: 'headless' });
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('the window opens on the compositor at its size, with no X display to fall back on', async () => {
    assert.equal(stage.env.DISPLAY, undefined);
    assert.deepEqual(await pageSize(host), [1024, 650]);
    assert.equal(await state(host, 'is_visible'), true);
    const monitor = await state(host, 'current_monitor');
    assert.deepEqual(monitor.size, { width: 1280, height: 800 });
  });

  test('sign in, then the home page with its title bar', async () => {
    const { username, password } = DEMO;
    await fillAndSubmit(host, username, password);
    await waitForShell(host);
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length > 0");
    assert.equal(
      await host.execute("return !!document.querySelector('.titlebar[data-kinora-drag-region]')"),
      true,
    );
    // What the compositor shows: the window at its size on the output.
    mkdirSync(artifactsDir, { recursive: true });
    const shot = await stage.display.screenshot(join(artifactsDir, 'wayland-home.png'));
    const [w, h, colours] = execFileSync('identify', ['-format', '%w %h %k', shot])
      .toString()
      .split(' ')
      .map(Number);
    assert.deepEqual([w, h], [1280, 800]);
    // the bare output is one colour; the page's text and badges are many
    assert.ok(colours > 100, `${colours} colours`);
  });

  test('a double click on the title bar maximizes the window, another restores it', async () => {
    await doubleClick(host, '.titlebar-space');
    await host.waitFor('return innerWidth === 1280 && innerHeight === 800', { timeout: 5000 });
    assert.equal(await state(host, 'is_maximized'), true);
    await pause(600);
    await doubleClick(host, '.titlebar-space');
    await host.waitFor('return innerWidth === 1024 && innerHeight === 650', { timeout: 5000 });
    assert.equal(await state(host, 'is_maximized'), false);
  });

  test('fullscreen and back', async () => {
    await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: true });
    await host.waitFor('return innerWidth === 1280 && innerHeight === 800', { timeout: 5000 });
    assert.equal(await state(host, 'is_fullscreen'), true);
    await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await host.waitFor('return innerWidth === 1024 && innerHeight === 650', { timeout: 5000 });
    assert.equal(await state(host, 'is_fullscreen'), false);
  });
});

describe('a compositor that keeps every window fullscreen', () => {
  let stage, host, errors;
  before(async () => {
    stage = await openStage({ wayland: 'headless', compositorShell: 'kiosk' });
    errors = join(stage.home.root, 'host-errors.log');
    host = await stage.startHost({ stderr: errors });
  });
  after(() => stage?.close());
  const refusals = () =>
    readFileSync(errors, 'utf8')
      .split('\n')
      .filter((l) => l.startsWith('kinora: the window manager'));

  test('the window opens, a refused change is said once, and the client goes on', async () => {
    await host.waitFor('return innerWidth === 1280 && innerHeight === 800', { timeout: 5000 });
    assert.equal(await state(host, 'is_fullscreen'), true);
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: false }), {
        ok: true,
        value: null,
      });
      await pause(3000);
      assert.deepEqual(refusals(), [
        'kinora: the window manager did not let the window leave fullscreen; going on without it',
      ]);
    }
    assert.deepEqual(await pageSize(host), [1280, 800]);
    assert.equal(await host.execute('return document.readyState'), 'complete');
  });
});

// weston's headless backend has no seat, so no press can start a move there;
// nested in an X display, weston takes real X input and hands it on.
describe('moving and resizing the window on Wayland', () => {
  let stage, host, dir;
  before(async () => {
    stage = await openStage({ wayland: 'x11' });
    host = await stage.startHost();
    dir = mkdtempSync(join(tmpdir(), 'kinora-wl-shots-'));
    // A drag region with a mark in its corner that pictures can find.
    await host.execute(`
      const bar = document.createElement('div');
      bar.setAttribute('data-kinora-drag-region', '');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:99998;background:#333';
      const mark = document.createElement('div');
      mark.style.cssText = 'position:fixed;left:0;top:0;width:12px;height:12px;z-index:99999;background:#00ff7f;pointer-events:none';
      document.body.append(bar, mark);`);
    await pause(500);
  });
  after(async () => {
    await stage?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Where the compositor shows the page's corner.
  let shots = 0;
  const corner = () => {
    const file = join(dir, `${shots++}.png`);
    execFileSync('import', ['-display', stage.display.xDisplay, '-window', 'root', file]);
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
    assert.ok(m && +m[1] === 12 && +m[2] === 12, `the mark is on screen: ${box}`);
    return [+m[3], +m[4]];
  };

  test('pressing and moving on the drag region moves the window', async () => {
    const [x0, y0] = corner();
    const x = stage.x;
    // Towards the side with room: the compositor places the window at random,
    // and the next test needs room on the right to pull the east edge into.
    const dx = x0 >= 100 ? -80 : 80;
    x.xdotool('mousemove', x0 + 100, y0 + 20);
    await pause(200);
    x.xdotool('mousedown', 1);
    await pause(200);
    for (let i = 1; i <= 10; i++) {
      x.xdotool('mousemove', x0 + 100 + (i * dx) / 10, y0 + 20 + i * 5);
      await pause(40);
    }
    x.xdotool('mouseup', 1);
    await pause(500);
    const [x1, y1] = corner();
    assert.ok(Math.abs(x1 - x0 - dx) <= 10, `x ${x0} -> ${x1}`);
    assert.ok(Math.abs(y1 - y0 - 50) <= 10, `y ${y0} -> ${y1}`);
    // The page keeps working after the compositor's move.
    assert.deepEqual(await pageSize(host), [1024, 650]);
  });

  test('pulling the east edge widens the window', async () => {
    const [x0, y0] = corner();
    const x = stage.x;
    x.xdotool('mousemove', x0 + 1022, y0 + 300);
    await pause(200);
    x.xdotool('mousedown', 1);
    await pause(200);
    for (let i = 1; i <= 10; i++) {
      x.xdotool('mousemove', x0 + 1022 + i * 6, y0 + 300);
      await pause(40);
    }
    x.xdotool('mouseup', 1);
    await host.waitFor('return innerWidth > 1024', { timeout: 5000 });
    const [width, height] = await pageSize(host);
    assert.ok(Math.abs(width - 1084) <= 6, `width ${width}`);
    assert.equal(height, 650);
    assert.deepEqual(corner(), [x0, y0]);
  });
});
