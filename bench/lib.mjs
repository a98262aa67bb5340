// What the benchmarks share: a home signed in once through the driver, whose
// cache files then hold the home page's four blocks.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../e2e/lib/driver.mjs';
import { makeHome } from '../e2e/lib/home.mjs';
import { fillAndSubmit, waitForShell } from '../e2e/lib/signin.mjs';

export async function signedInHome(service, display) {
  const home = makeHome();
  const host = await startHost({ env: { ...home.env, ...service.env }, display });
  try {
    await fillAndSubmit(host, service.info.demo.username, service.info.demo.password);
    await waitForShell(host);
    const files = [0, 1, 2, 3].map((n) => join(home.cacheDir, `home_${n}.json`));
    const deadline = Date.now() + 20000;
    while (!files.every((f) => existsSync(f))) {
      if (Date.now() > deadline) throw new Error('the home page did not cache its four blocks');
      await new Promise((r) => setTimeout(r, 100));
    }
  } finally {
    await host.close();
  }
  return home;
}
