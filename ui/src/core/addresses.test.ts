import { describe, expect, it } from 'vitest';
import { checkedAddress } from './addresses';

// Addresses a hostile service or link may send; none may reach a sink that
// only takes the open web.
const hostile: [string, unknown][] = [
  ['javascript', 'javascript:alert(1)'],
  ['javascript, mixed case', 'JaVaScRiPt:alert(1)'],
  ['javascript, leading spaces', '   javascript:alert(1)'],
  ['javascript, leading control characters', '\u0001\u0002javascript:alert(1)'],
  ['javascript, tab inside the scheme', 'java\tscript:alert(1)'],
  ['javascript, newline inside the scheme', 'java\nscript:alert(1)'],
  ['data', 'data:text/html,<script>alert(1)</script>'],
  ['data, upper case', 'DATA:text/html;base64,PHNjcmlwdD4='],
  ['file', 'file:///home/user/.local/share/tv.kinora.client/key'],
  ['the app', 'kinora://app/index.html'],
  ['blob', 'blob:kinora://app/8f1e0000-0000-4000-8000-000000000000'],
  ['about', 'about:blank'],
  ['a relative path', '/index.html'],
  ['a protocol-relative address', '//evil.example/x'],
  ['empty', ''],
  ['not a text', { href: 'https://example.com' }],
  ['a number', 5],
  ['nothing', null],
];

describe('checkedAddress', () => {
  it.each(hostile)('refuses %s', (_name, raw) => {
    expect(checkedAddress(raw)).toBeNull();
  });

  it.each([
    ['https', 'https://kodik.example/seria/1/abc/720p', 'https://kodik.example/seria/1/abc/720p'],
    ['http', 'http://127.0.0.1:8080/media/a.m3u8', 'http://127.0.0.1:8080/media/a.m3u8'],
    ['mixed-case scheme, surrounding spaces', '  HTTPS://Example.com/a ', 'https://example.com/a'],
  ])('takes %s in its parsed form', (_name, raw, expected) => {
    expect(checkedAddress(raw)).toBe(expected);
  });

  it('reads a relative address against a base of the open web, never against the app', () => {
    expect(checkedAddress('/media/a.png', ['https:'], 'https://media.example/')).toBe(
      'https://media.example/media/a.png',
    );
    expect(checkedAddress('/index.html', ['https:', 'http:'], 'kinora://app/')).toBeNull();
  });

  it('holds a sink to its own schemes', () => {
    expect(checkedAddress('mailto:a@example.com')).toBeNull();
    expect(checkedAddress('mailto:a@example.com', ['mailto:', 'https:'])).toBe('mailto:a@example.com');
  });
});
