import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ensureCached } from '../src/cache.js';

describe('generated-artefact cache', () => {
  test('makes an item once, even when asked for it twice at the same time', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-cache-'));
    let made = 0;
    const make = async (tmp) => {
      made++;
      await new Promise((r) => setTimeout(r, 50));
      fs.writeFileSync(path.join(tmp, 'out.txt'), 'x');
    };
    const [a, b] = await Promise.all([
      ensureCached(dir, 'item', 's1', make),
      ensureCached(dir, 'item', 's1', make),
    ]);
    assert.equal(a, b);
    assert.equal(made, 1);
    assert.equal(fs.readFileSync(path.join(a, 'out.txt'), 'utf8'), 'x');
    await ensureCached(dir, 'item', 's1', make);
    assert.equal(made, 1);
    // A new recipe stamp makes it again.
    await ensureCached(dir, 'item', 's2', make);
    assert.equal(made, 2);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('a failed make leaves no item and no scratch folder; leftovers of dead starts are cleared', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-cache-'));
    // A scratch folder and a lock left by a process that no longer exists.
    fs.mkdirSync(path.join(dir, 'item.tmp-999999999'));
    fs.writeFileSync(path.join(dir, 'item.lock'), '999999999');
    await assert.rejects(
      ensureCached(dir, 'item', 's1', async (tmp) => {
        fs.writeFileSync(path.join(tmp, 'half'), 'x');
        throw new Error('tool failed');
      }),
      /tool failed/,
    );
    assert.deepEqual(fs.readdirSync(dir), []);
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
