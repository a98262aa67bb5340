import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitForSignInScreen } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';

// The logo ships as bitmaps for each pixel density; a missing or mistyped
// file shows as a broken image, and the wrong one as a blurred logo.
describe('the sign-in logo', () => {
  const stages = [];
  after(async () => {
    for (const stage of stages) await stage.close();
  });

  const cases = [
    { scale: 1, screen: undefined, file: '/logo-96.png' },
    { scale: 2, screen: '2600x1700x24', file: '/logo-192.png' },
  ];
  for (const c of cases) {
    test(`at desktop scale ${c.scale} the logo is ${c.file}, decoded, at 96 px`, async () => {
      const stage = await openStage({ screen: c.screen });
      stages.push(stage);
      const host = await stage.startHost({ env: { ...stage.env, GDK_SCALE: String(c.scale) } });
      await waitForSignInScreen(host);
      const logo = await host.waitFor(`
        const img = document.querySelector('.auth_container img.logo');
        if (!img || !img.complete) return null;
        // The natural width counts the file's density (192 px at 2x is 96);
        // the layout width ignores the pulse's scaling.
        return { path: new URL(img.currentSrc).pathname, natural: img.naturalWidth, width: img.offsetWidth,
          ratio: devicePixelRatio };`);
      assert.deepEqual(logo, { path: c.file, natural: 96, width: 96, ratio: c.scale });
    });
  }
});
