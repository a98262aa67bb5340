import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pause, until } from '../lib/settle.mjs';
import { openStage } from '../lib/stage.mjs';

// The desktop at scale 2: the X server counts device pixels, the page and the
// window's rules count logical ones.
describe('the window at desktop scale 2', () => {
  let stage, host, x;
  before(async () => {
    stage = await openStage({ screen: '2600x1700x24' });
    x = stage.x;
    host = await stage.startHost({ env: { ...stage.env, GDK_SCALE: '2' } });
    await host.execute(`
      const bar = document.createElement('div');
      bar.setAttribute('data-kinora-drag-region', '');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:99999;background:#333';
      document.body.appendChild(bar);`);
  });
  after(() => stage?.close());

  test('the page renders at device pixel ratio 2 in a window of the usual logical size', async () => {
    const page = await host.execute(
      'return { ratio: devicePixelRatio, width: innerWidth, height: innerHeight, media: matchMedia("(resolution: 2dppx)").matches }',
    );
    assert.deepEqual(page, { ratio: 2, width: 1024, height: 650, media: true });
    const g = x.geometry();
    assert.deepEqual([g.width, g.height], [2048, 1300]);
    // The window queries answer in device pixels with the factor beside them.
    assert.equal((await host.invoke('plugin:window|scale_factor', { label: 'main' })).value, 2);
    assert.deepEqual((await host.invoke('plugin:window|inner_size', { label: 'main' })).value, {
      width: 2048,
      height: 1300,
    });
  });

  // Pointer positions here are device pixels: 6 of them are 3 logical ones,
  // under the threshold; 160 are well past it.
  const cases = [
    {
      name: 'a press that travels less than the threshold in logical pixels leaves the window',
      dx: 6,
      dy: 0,
      moves: false,
    },
    { name: 'a press that travels on moves the window with the pointer', dx: 160, dy: 100, moves: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const start = x.geometry();
      const px = start.x + 200;
      const py = start.y + 40;
      x.xdotool('mousemove', px, py);
      x.xdotool('mousedown', 1);
      await pause(200);
      for (let i = 1; i <= 8; i++) {
        x.xdotool('mousemove', px + Math.round((c.dx * i) / 8), py + Math.round((c.dy * i) / 8));
        await pause(40);
      }
      x.xdotool('mouseup', 1);
      const movedOn = (g) => Math.abs(g.x - start.x - c.dx) <= 10 && Math.abs(g.y - start.y - c.dy) <= 10;
      // A move lands when the window manager has had the last motion; a press
      // that stays is given the same second to show any move.
      let end;
      if (c.moves) end = await until(() => x.geometry(), movedOn, { timeout: 5000 });
      else {
        await pause(1000);
        end = x.geometry();
      }
      if (c.moves) {
        assert.ok(Math.abs(end.x - start.x - c.dx) <= 10, `x ${start.x} -> ${end.x}`);
        assert.ok(Math.abs(end.y - start.y - c.dy) <= 10, `y ${start.y} -> ${end.y}`);
      } else {
        assert.deepEqual([end.x, end.y], [start.x, start.y]);
      }
      // Let the double-click time pass before the next press.
      await pause(600);
    });
  }
});
