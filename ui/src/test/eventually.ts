import { settle } from './fakeHost';

/**
 * Lets requests and replies run until `check` passes. For tests that fake
 * setInterval, where waitFor cannot poll. The rounds are generous because a
 * first request may still be loading the request library on a busy machine;
 * a passing check returns at once.
 */
export async function eventually(check: () => void, rounds = 500): Promise<void> {
  for (let i = 1; ; i++) {
    await settle(1);
    try {
      check();
      return;
    } catch (error) {
      if (i >= rounds) throw error;
    }
  }
}
