import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pause, settle, until } from '../lib/settle.mjs';
import { openStage } from '../lib/stage.mjs';

// The frameless window's outermost pixels act as its frame.
describe('resizing the frameless window by its edges', () => {
  let stage, host, x;
  before(async () => {
    stage = await openStage({ screen: '1600x1000x24' });
    x = stage.x;
    host = await stage.startHost();
    await host.execute(`
      window.__presses = 0;
      document.addEventListener('mousedown', () => window.__presses++, true);`);
  });
  after(() => stage?.close());

  async function pressAndMove([px, py], [dx, dy]) {
    x.xdotool('mousemove', px, py);
    await pause(150);
    x.xdotool('mousedown', 1);
    await pause(200);
    for (let i = 1; i <= 8; i++) {
      x.xdotool('mousemove', px + Math.round((dx * i) / 8), py + Math.round((dy * i) / 8));
      await pause(40);
    }
    x.xdotool('mouseup', 1);
  }
  const near = (a, b) => Math.abs(a - b) <= 4;

  // Where on the window to press (from its size), how far to pull, and how
  // its geometry changes.
  const cases = [
    { edge: 'east', at: (w, h) => [w - 2, h / 2], pull: [60, 0], grow: [60, 0], shift: [0, 0] },
    { edge: 'south', at: (w, h) => [w / 2, h - 2], pull: [0, 40], grow: [0, 40], shift: [0, 0] },
    {
      edge: 'south-east corner',
      at: (w, h) => [w - 10, h - 2],
      pull: [50, 30],
      grow: [50, 30],
      shift: [0, 0],
    },
    { edge: 'west', at: (w, h) => [1, h / 2], pull: [-40, 0], grow: [40, 0], shift: [-40, 0] },
    { edge: 'north', at: (w) => [w / 2, 1], pull: [0, -30], grow: [0, 30], shift: [0, -30] },
  ];
  for (const c of cases) {
    test(`pulling the ${c.edge} edge resizes the window, and the page gets no press`, async () => {
      // Room on every side, whatever the cases before did.
      x.xdotool('windowmove', x.geometry().id, 200, 150);
      const start = await until(
        () => x.geometry(),
        (g) => g.x === 200 && g.y === 150,
        { timeout: 5000 },
      );
      const presses = await host.execute('return window.__presses');
      const [ax, ay] = c.at(start.width, start.height);
      await pressAndMove([start.x + Math.round(ax), start.y + Math.round(ay)], c.pull);
      // The window manager applies the last motion a moment after the release.
      const end = await until(
        () => x.geometry(),
        (g) =>
          near(g.width - start.width, c.grow[0]) &&
          near(g.height - start.height, c.grow[1]) &&
          near(g.x - start.x, c.shift[0]) &&
          near(g.y - start.y, c.shift[1]),
        { timeout: 5000 },
      );
      assert.ok(near(end.width - start.width, c.grow[0]), `width ${start.width} -> ${end.width}`);
      assert.ok(near(end.height - start.height, c.grow[1]), `height ${start.height} -> ${end.height}`);
      assert.ok(near(end.x - start.x, c.shift[0]), `x ${start.x} -> ${end.x}`);
      assert.ok(near(end.y - start.y, c.shift[1]), `y ${start.y} -> ${end.y}`);
      // The page learns its new size after the window has it.
      assert.deepEqual(
        await settle(() => host.execute('return [innerWidth, innerHeight]'), [end.width, end.height], {
          timeout: 5000,
        }),
        [end.width, end.height],
      );
      assert.equal(await host.execute('return window.__presses'), presses);
    });
  }

  test("just inside the edge the press is the page's, and a maximized window has no edges", async () => {
    const start = x.geometry();
    let presses = await host.execute('return window.__presses');
    await pressAndMove([start.x + start.width - 8, start.y + 300], [40, 0]);
    // The page's press arrives after the host has passed on it; a resize would have begun before.
    await host.waitFor('return window.__presses === arguments[0] + 1', { args: [presses], timeout: 5000 });
    assert.equal(x.geometry().width, start.width);
    assert.equal(await host.execute('return window.__presses'), presses + 1);

    await host.invoke('plugin:window|toggle_maximize', { label: 'main' });
    await host.waitFor('return innerWidth === 1600', { timeout: 5000 });
    presses = await host.execute('return window.__presses');
    const full = x.geometry();
    await pressAndMove([full.x + full.width - 2, full.y + 300], [-40, 0]);
    await host.waitFor('return window.__presses === arguments[0] + 1', { args: [presses], timeout: 5000 });
    assert.equal(x.geometry().width, full.width);
    assert.equal(await host.execute('return window.__presses'), presses + 1);
    await host.invoke('plugin:window|toggle_maximize', { label: 'main' });
  });
});
