// Command-line options of the local service.

export const USAGE = `usage: node tools/local-service/src/main.js [options]
  --port N              HTTP port (API, events, media, sites, proxy, video, control); 0 = any free one
  --update-port N       HTTPS port of the update server; 0 = any free one
  --discord-dir DIR     folder of the discord-ipc-N socket (default $XDG_RUNTIME_DIR, then $TMPDIR, then /tmp)
  --discord-index N     use discord-ipc-N (default: the first free name, 0 to 9)
  --no-discord          do not listen for Discord IPC
  --data-dir DIR        run-time files (uploads, published updates); default a temporary folder removed at exit
  --cache-dir DIR       generated keys, certificates and media (default tools/local-service/.media-cache)
  --no-media            do not generate the test videos
  --demo-user NAME      user name of the demo account (default demo)
  --demo-password TEXT  password of the demo account (default kinora-demo)
  --friends-password T  password of every other seeded user (default kinora-friend)
  --anilibria-title T   title under which the AniLibria team is listed (default AniLibria.TV)
  --poster-scheme S     http (default) or https: scheme of poster addresses
  --exit-with-stdin     exit when standard input closes
  --verbose             log errors to standard error`;

export function parseArgs(argv) {
  const opts = {};
  const takes = {
    '--port': ['port', 'port'],
    '--update-port': ['updatePort', 'port'],
    '--discord-dir': ['discordDir', 'text'],
    '--discord-index': ['discordIndex', 'index'],
    '--data-dir': ['dataDir', 'text'],
    '--cache-dir': ['cacheDir', 'text'],
    '--demo-user': ['demoUsername', 'text'],
    '--demo-password': ['demoPassword', 'text'],
    '--friends-password': ['peoplePassword', 'text'],
    '--anilibria-title': ['aniLibriaTitle', 'text'],
    '--poster-scheme': ['posterScheme', 'text'],
  };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let inline;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      inline = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (arg === '--help' || arg === '-h') {
      opts.help = true;
    } else if (arg === '--no-discord') {
      opts.discord = false;
    } else if (arg === '--no-media') {
      opts.media = false;
    } else if (arg === '--exit-with-stdin') {
      opts.exitWithStdin = true;
    } else if (arg === '--verbose') {
      opts.verbose = true;
    } else if (takes[arg]) {
      const value = inline ?? argv[++i];
      if (value === undefined || value === '') throw new Error(`${arg} needs a value`);
      const [key, kind] = takes[arg];
      if (kind === 'port') {
        if (!/^\d+$/.test(value) || Number(value) > 65535)
          throw new Error(`${arg} must be a port number (0 to 65535)`);
        opts[key] = Number(value);
      } else if (kind === 'index') {
        if (!/^\d$/.test(value)) throw new Error(`${arg} must be 0 to 9`);
        opts[key] = Number(value);
      } else {
        opts[key] = value;
      }
    } else {
      throw new Error(`unknown argument "${arg}"`);
    }
  }
  return opts;
}
