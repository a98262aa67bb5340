#!/usr/bin/env node
// Starts the local service and prints one JSON line once it is ready.
import { startService } from './service.js';
import { USAGE, parseArgs } from './args.js';

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  const { exitWithStdin, verbose, help, ...serviceOptions } = opts;
  serviceOptions.notice = (text) => process.stderr.write(`local service: ${text}\n`);
  if (verbose) serviceOptions.log = (...a) => process.stderr.write(`${a.join(' ')}\n`);
  let svc;
  try {
    svc = await startService(serviceOptions);
  } catch (err) {
    process.stderr.write(`local service failed to start: ${err.message}\n`);
    process.exit(1);
  }
  let stopping = false;
  const shutdown = async () => {
    if (stopping) return;
    stopping = true;
    try {
      await svc.stop();
    } finally {
      process.exit(0);
    }
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
  if (exitWithStdin) {
    process.stdin.on('end', shutdown);
    process.stdin.on('close', shutdown);
    process.stdin.on('error', shutdown);
    process.stdin.resume();
  }
  process.stdout.write(`${JSON.stringify(svc.env())}\n`);
}

main();
