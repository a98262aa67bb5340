// Settle-then-assert for values that land a moment after the condition a
// test waited for (a second request, an effect, a debounced write).
import { isDeepStrictEqual } from 'node:util';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads until the value deep-equals `expected` or the time is up; returns the
// last value read, for the test's own assertion to compare and show.
export async function settle(read, expected, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last = await read();
  while (!isDeepStrictEqual(last, expected) && Date.now() < deadline) {
    await pause(interval);
    last = await read();
  }
  return last;
}

// Reads until `done(value)` holds or the time is up; returns the last value read.
export async function until(read, done, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last = await read();
  while (!done(last) && Date.now() < deadline) {
    await pause(interval);
    last = await read();
  }
  return last;
}
