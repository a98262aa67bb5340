import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { hostBinary } from '../lib/paths.mjs';
import { pause, until } from '../lib/settle.mjs';
import { openStage } from '../lib/stage.mjs';

describe('the frameless window', () => {
  let stage, host, x;
  before(async () => {
    stage = await openStage();
    x = stage.x;
    host = await stage.startHost();
    // A drag region of our own, with a child that is not one.
    await host.execute(`
      const bar = document.createElement('div');
      bar.setAttribute('data-kinora-drag-region', '');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:99999;background:#333';
      const child = document.createElement('span');
      child.style.cssText = 'position:absolute;left:300px;top:0;width:100px;height:40px;background:#555';
      bar.appendChild(child);
      document.body.appendChild(bar);
      window.__doubleClicks = 0;
      document.addEventListener('dblclick', () => window.__doubleClicks++, true);`);
  });
  after(() => stage?.close());

  const maximized = async () => (await host.invoke('plugin:window|is_maximized', { label: 'main' })).value;
  const at = async (dx, dy) => {
    const g = x.geometry();
    return [g.x + dx, g.y + dy];
  };

  test('pressing and moving on the drag region moves the window', async () => {
    const before = x.geometry();
    const [px, py] = await at(100, 20);
    x.xdotool('mousemove', px, py);
    x.xdotool('mousedown', 1);
    await pause(200);
    for (let i = 1; i <= 10; i++) {
      x.xdotool('mousemove', px + i * 8, py + i * 5);
      await pause(30);
    }
    x.xdotool('mouseup', 1);
    // The window manager moves the window after the last motion has reached it.
    const moved = await until(
      () => x.geometry(),
      (g) => Math.abs(g.x - before.x - 80) <= 10 && Math.abs(g.y - before.y - 50) <= 10,
      { timeout: 5000 },
    );
    assert.ok(Math.abs(moved.x - before.x - 80) <= 10, `x ${before.x} -> ${moved.x}`);
    assert.ok(Math.abs(moved.y - before.y - 50) <= 10, `y ${before.y} -> ${moved.y}`);
    // The press was cancelled: no text selection started.
    assert.equal(await host.execute('return String(getSelection())'), '');
  });

  test('a double click on the region toggles maximize; on its child it does not', async () => {
    assert.equal(await maximized(), false);
    const [cx, cy] = await at(350, 20);
    const doubleClicks = await host.execute('return window.__doubleClicks');
    x.xdotool('mousemove', cx, cy, 'click', '--repeat', 2, '--delay', 80, 1);
    // The page sees the double click on the child after the host has let it pass.
    await host.waitFor('return window.__doubleClicks === arguments[0] + 1', {
      args: [doubleClicks],
      timeout: 5000,
    });
    assert.equal(await maximized(), false);
    // Let the double-click time pass, or the next presses count as 3 and 4.
    await pause(1000);

    const [px, py] = await at(100, 20);
    x.xdotool('mousemove', px, py, 'click', '--repeat', 2, '--delay', 80, 1);
    await host.waitFor('return window.innerWidth === 1280', { timeout: 5000 });
    assert.equal(await maximized(), true);
    // Let the double-click time pass, or the next presses count as 3 and 4.
    await pause(1000);
    x.xdotool('mousemove', 100, 20, 'click', '--repeat', 2, '--delay', 80, 1);
    await host.waitFor('return window.innerWidth === 1024', { timeout: 5000 });
    assert.equal(await maximized(), false);
  });

  test('window operations from the page', async () => {
    assert.deepEqual(await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: true }), {
      ok: true,
      value: null,
    });
    await host.waitFor('return window.innerWidth === 1280 && window.innerHeight === 800', { timeout: 5000 });
    await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await host.waitFor('return window.innerWidth === 1024', { timeout: 5000 });
    const bad = await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: 'yes' });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /invalid args `value` for command `plugin:window\|set_fullscreen`/);
    assert.equal((await host.invoke('plugin:window|title', { label: 'main' })).value, 'kinora');
  });
});

describe('closing the window', () => {
  test('ends the program with status 0', async () => {
    const stage = await openStage();
    const x = stage.x;
    try {
      const child = x.spawn(hostBinary, [], { ...stage.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
      const exited = once(child, 'exit');
      x.xdotool('search', '--sync', '--onlyvisible', '--name', '^kinora$');
      await pause(1000);
      x.xdotool('windowactivate', '--sync', x.geometry().id, 'key', 'alt+F4');
      const [code] = await Promise.race([exited, pause(15000).then(() => ['timeout'])]);
      assert.equal(code, 0);
    } finally {
      await stage.close();
    }
  });
});
