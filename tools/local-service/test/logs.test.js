// What the service writes to its log must not carry tokens from queries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService } from './helpers.js';
import { withoutQuery } from '../src/service.js';

test('an internal error is logged without the request query', async () => {
  const lines = [];
  const t = await startTestService({ log: (...a) => lines.push(a.join(' ')) });
  try {
    t.svc.state.userFromAuthHeader = () => {
      throw new Error('store unavailable');
    };
    const r = await t.api('GET', 'users/me?access=SECRET-ACCESS&refresh=SECRET-REFRESH', { token: 'x' });
    assert.equal(r.status, 500);
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^error on GET \/api\/users\/me\?…: Error: store unavailable/);
    assert.doesNotMatch(lines.join('\n'), /SECRET/);
  } finally {
    await t.close();
  }
});

test('queries and fragments are cut, paths kept', () => {
  const cases = [
    ['/auth/email?code=123456&token=abc', '/auth/email?…'],
    ['/x#access=abc', '/x?…'],
    ['/plain/path', '/plain/path'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [input, shown] of cases) assert.equal(withoutQuery(input), shown, String(input));
});
