// Registers a recording program as the home's handler of web and mail
// addresses, so a test can see what the host handed to the system.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pause } from './settle.mjs';

export function installRecordingOpener(home) {
  const log = join(home.root, 'opened.log');
  const script = join(home.root, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, 'kinora-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${schemes.join(';')};\nNoDisplay=true\n`,
  );
  const list = `[Default Applications]\n${schemes.map((s) => `${s}=kinora-test-opener.desktop`).join('\n')}\n`;
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), list);
  return {
    opened() {
      return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    },
    async waitFor(url, timeout = 10000) {
      const deadline = Date.now() + timeout;
      while (Date.now() < deadline) {
        if (this.opened().includes(url)) return true;
        await pause(100);
      }
      throw new Error(`${url} was not opened; opened: ${JSON.stringify(this.opened())}`);
    },
  };
}
