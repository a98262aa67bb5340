import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const hostBinary = process.env.KINORA_BINARY ?? join(repoRoot, 'build', 'kinora');
export const artifactsDir = join(repoRoot, 'e2e', '.artifacts');
