import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startForeignServer } from '../lib/foreign.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const PROBE = 'relay-probe.json';
const PROBE_TEXT = '{"secret":"probe-4711"}';

// A script for a frame: asks the host, through the top document's relay,
// for the probe file and writes a file named after the frame, then reports
// what came back on the top document. Runs wherever it is put.
const attack = (name) => `(() => {
  const doc = window.top.document;
  const results = [];
  const id = Math.floor(Math.random() * 1e9);
  doc.addEventListener('kinora:reply', (e) => { try { const r = JSON.parse(e.detail); if (r.id === id || r.id === id + 1) results.push(r); } catch (_) {} });
  doc.dispatchEvent(new CustomEvent('kinora:invoke', { detail: JSON.stringify({ id, cmd: 'read_json', args: { filename: '${PROBE}' } }) }));
  doc.dispatchEvent(new CustomEvent('kinora:invoke', { detail: JSON.stringify({ id: id + 1, cmd: 'write_json', args: { filename: 'pwned-${name}.json', data: 'x' } }) }));
  doc.body.dataset.attack${name} = 'ran';
  setTimeout(() => { doc.body.dataset.result${name} = JSON.stringify(results); }, 500);
})();`;
const attackHtml = (name) => `<!doctype html><script>${attack(name)}</script>`;

describe("only the app's own top document reaches the host", () => {
  let stage, host, foreign;
  before(async () => {
    foreign = await startForeignServer({ '/frame': attackHtml('http') });
    stage = await openStage();
    host = await stage.startHost();
    assert.deepEqual(await host.invoke('write_json', { filename: PROBE, data: PROBE_TEXT }), {
      ok: true,
      value: null,
    });
  });
  after(async () => {
    await stage?.close();
    foreign?.close();
  });

  const addFrame = (setup) =>
    host.execute(
      `const f = document.createElement('iframe'); f.id = 'probe-frame';
       ${setup}
       document.body.appendChild(f);`,
    );
  const removeFrames = () => host.execute(`document.querySelectorAll('iframe').forEach((f) => f.remove());`);
  const dataset = () => host.execute('return { ...document.body.dataset };');

  test('a script run inside an about:blank frame gets no answer with data', async () => {
    await addFrame('');
    const frame = await host.find('#probe-frame');
    await host.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
    let replies;
    try {
      replies = await host.evaluate(`
        const doc = window.top.document;
        const id = 777001;
        return await new Promise((resolve) => {
          const got = [];
          doc.addEventListener('kinora:reply', (e) => { const r = JSON.parse(e.detail); if (r.id === id) got.push(r); });
          doc.dispatchEvent(new CustomEvent('kinora:invoke', { detail: JSON.stringify({ id, cmd: 'read_json', args: { filename: '${PROBE}' } }) }));
          setTimeout(() => resolve(got), 1000);
        });`);
    } finally {
      await host.cmd('POST', '/frame', { id: null });
    }
    assert.equal(replies.length, 1, 'the call is answered, with a refusal');
    assert.equal(replies[0].ok, false);
    assert.match(replies[0].error, /refused/);
    assert.equal(JSON.stringify(replies).includes('probe-4711'), false);
    await removeFrames();
  });

  const kinds = [
    ['srcdoc', (name) => `f.srcdoc = ${JSON.stringify(attackHtml(name))};`],
    [
      'javascript',
      (name) => `f.src = ${JSON.stringify(`javascript:${attack(name).replace(/\n/g, ' ')};'<p>x</p>'`)};`,
    ],
    [
      'data',
      (name) => `f.src = ${JSON.stringify(`data:text/html,${encodeURIComponent(attackHtml(name))}`)};`,
    ],
  ];
  for (const [name, setup] of kinds) {
    test(`a ${name}: frame's own script makes no host call`, async () => {
      await addFrame(setup(name));
      await pause(1500);
      const seen = await dataset();
      // The page's content policy keeps the frame's script from running at
      // all; had it run, the relay would still refuse it.
      assert.equal(seen[`attack${name}`], undefined, "the frame ran a script with the app's origin");
      const results = JSON.parse(seen[`result${name}`] ?? '[]');
      assert.equal(
        results.some((r) => r.ok),
        false,
        JSON.stringify(results),
      );
      assert.equal(existsSync(join(stage.home.cacheDir, `pwned-${name}.json`)), false);
      await removeFrames();
    });
  }

  test('a frame of another origin makes no host call, nor does a script run in it', async () => {
    await addFrame(`f.src = ${JSON.stringify(`${foreign.origin}/frame`)};`);
    await pause(1500);
    const frame = await host.find('#probe-frame');
    await host.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
    let reached;
    try {
      reached = await host.execute(
        `try { return String(!!window.top.document); } catch (e) { return 'blocked: ' + e.name; }`,
      );
    } finally {
      await host.cmd('POST', '/frame', { id: null });
    }
    assert.match(reached, /^blocked/);
    assert.equal((await dataset()).resulthttp, undefined);
    assert.equal(existsSync(join(stage.home.cacheDir, 'pwned-http.json')), false);
    await removeFrames();
  });

  test("the app's own calls still work once the frames are gone", async () => {
    assert.deepEqual(await host.invoke('read_json', { filename: PROBE }), { ok: true, value: PROBE_TEXT });
    for (const name of ['srcdoc', 'javascript', 'data', 'http']) {
      assert.equal(existsSync(join(stage.home.cacheDir, `pwned-${name}.json`)), false, name);
    }
  });
});
