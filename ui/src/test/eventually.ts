import { settle } from './fakeHost';

/**
 * Lets requests and replies run until `check` passes. For tests that fake
 * setInterval, where waitFor cannot poll.
 */
export async function eventually(check: () => void, rounds = 20): Promise<void> {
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
