import { http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import type { VideoSource } from '../../core/records';
import {
  orderSources,
  orderTranslations,
  qualityLabel,
  qualityName,
  readPreferredTranslation,
  reportClientError,
  resolveSources,
  upscaleTags,
} from './sources';
import { AniLibriaTitle } from '../../core/preferences';

withFakeHost(() => {});
const server = setupMockServer();

type Answer = Record<string, unknown>[] | number;
interface Origins {
  own?: Answer;
  anilibria?: Answer;
  kodik?: Answer;
}

/** Serves the three origins; records which were asked, with their queries, and every report. */
function serve({ own = [], anilibria = [], kodik = [] }: Origins) {
  const asked: { origin: string; query: URLSearchParams; url: string }[] = [];
  const reports: unknown[] = [];
  const reply = (answer: Answer) =>
    typeof answer === 'number' ? new HttpResponse(null, { status: answer }) : HttpResponse.json(answer);
  server.use(
    http.get(`${API}kodik/additional/:anime/:episode`, ({ request }) => {
      const url = new URL(request.url);
      asked.push({ origin: 'kinora', query: url.searchParams, url: request.url });
      return reply(own);
    }),
    http.get(`${API}videos/sources/:anime/:episode`, ({ request }) => {
      const url = new URL(request.url);
      const origin = url.searchParams.get('source') ?? '?';
      asked.push({ origin, query: url.searchParams, url: request.url });
      return reply(origin === 'kodik' ? kodik : anilibria);
    }),
    http.post(`${API}reports/catch/`, async ({ request }) => {
      reports.push(await request.json());
      return HttpResponse.json({});
    }),
  );
  return { asked, reports, origins: () => asked.map((a) => a.origin) };
}

const own = (quality: number, extra: Record<string, unknown> = {}) => ({
  quality,
  src: `https://own/${quality}.m3u8`,
  uploader: 'neko',
  translation: 'JAM',
  ...extra,
});
const remote = (quality: number, srcName: string) => ({
  quality: String(quality),
  src: `https://${srcName}/${quality}`,
  srcName,
});

describe('resolveSources asks each origin only while better qualities are missing', () => {
  it.each([
    ['own 720 → nothing else', 'JAM', { own: [own(720)] }, ['kinora']],
    ['own 1080 → nothing else, even for AniLibria', AniLibriaTitle, { own: [own(1080)] }, ['kinora']],
    [
      'own 576 + AniLibria title → AniLibria, not Kodik',
      AniLibriaTitle,
      { own: [own(576)] },
      ['kinora', 'anilibria.tv'],
    ],
    [
      'title differing in case counts as AniLibria',
      'anilibria.tv',
      { own: [] },
      ['kinora', 'anilibria.tv', 'kodik'],
    ],
    ['upper case too', 'ANILIBRIA.TV', { own: [own(576)] }, ['kinora', 'anilibria.tv']],
    ['the bare team name is not AniLibria', 'AniLibria', { own: [] }, ['kinora', 'kodik']],
    ['own 576 for another team → no Kodik either', 'JAM', { own: [own(576)] }, ['kinora']],
    ['own 480 → Kodik', 'JAM', { own: [own(480)] }, ['kinora', 'kodik']],
    [
      'AniLibria 720 → no Kodik',
      AniLibriaTitle,
      { own: [own(480)], anilibria: [remote(720, 'anilibria')] },
      ['kinora', 'anilibria.tv'],
    ],
    [
      'AniLibria 480 only → Kodik',
      AniLibriaTitle,
      { own: [], anilibria: [remote(480, 'anilibria')] },
      ['kinora', 'anilibria.tv', 'kodik'],
    ],
  ])('%s', async (_name, title, origins, expected) => {
    const { origins: asked } = serve(origins);
    await resolveSources(5, 1, title, '');
    expect(asked()).toEqual(expected);
  });
});

describe('resolveSources', () => {
  it('builds tags and keeps own fields; remote qualities become numbers', async () => {
    serve({ own: [own(480, { extra: 'kept' })], kodik: [remote(1080, 'kodik-cdn')] });
    const list = await resolveSources(5, 1, 'JAM', '');
    expect(list).toEqual([
      {
        ...own(480, { extra: 'kept' }),
        srcName: 'kinora',
        tags: ['Загрузил: neko', 'Среднее', 'JAM'],
      },
      {
        quality: 1080,
        src: 'https://kodik-cdn/1080',
        srcName: 'kodik-cdn',
        tags: ['Высокое', 'Источник: kodik-cdn'],
      },
    ]);
  });

  it('tags an own upscaled source with AI and an own source without translation with ""', async () => {
    serve({ own: [own(576, { translation: undefined })] });
    const [source] = await resolveSources(5, 1, 'JAM', '');
    expect(source.tags).toEqual(['Загрузил: neko', 'Хорошее', '', 'AI']);
  });

  it.each(['Fate & Stay', 'Sub #1', 'a+b=c?d', 'Озвучка / 100%'])(
    'title %s reaches every origin whole',
    async (title) => {
      const { asked } = serve({ own: 500 });
      await resolveSources(5, 1, title, '');
      expect(asked.map((a) => a.origin)).toEqual(['kinora', 'kodik']);
      for (const request of asked) expect(request.query.get('translation')).toBe(title);
    },
  );

  it('sends alt from the stored value, ip 1.1.1.1 when empty, and a cache breaker 0..999', async () => {
    localStorage.setItem('player_alt_conn', 'true');
    // The largest value Math.random can give still stays below 1000.
    const randoms = vi.spyOn(Math, 'random').mockReturnValue(1 - Number.EPSILON);
    const { asked } = serve({ own: [], anilibria: [] });
    await resolveSources(7, 3, AniLibriaTitle, '');
    randoms.mockRestore();
    expect(asked[0].query.get('alt')).toBe('true');
    expect([asked[1].query.get('ip'), asked[1].query.get('rnd')]).toEqual(['1.1.1.1', '999']);
    expect([asked[2].query.get('ip'), asked[2].query.get('rnd')]).toEqual(['1.1.1.1', '999']);
  });

  it('passes a given client ip and an empty alt when nothing is stored', async () => {
    const { asked } = serve({});
    await resolveSources(7, 3, 'JAM', '10.0.0.8');
    expect(asked[0].query.get('alt')).toBe('');
    expect(asked[1].query.get('ip')).toBe('10.0.0.8');
    expect(asked[1].query.get('rnd')).toMatch(/^(0|[1-9]\d{0,2})$/);
  });

  it('reports a failed own request and asks AniLibria and Kodik instead', async () => {
    const { reports, origins } = serve({
      own: 500,
      anilibria: [remote(480, 'al')],
      kodik: [remote(360, 'kd')],
    });
    const list = await resolveSources(5, 2, AniLibriaTitle, '');
    await settle();
    expect(origins()).toEqual(['kinora', 'anilibria.tv', 'kodik']);
    expect(list.map((s) => s.srcName)).toEqual(['al', 'kd']);
    expect(reports).toEqual([
      {
        classification: 'v3_get_sources;',
        error: `kinora; Request failed with status code 500; ${API}kodik/additional/5/2?translation=AniLibria.TV`,
      },
    ]);
  });

  it('reports failed AniLibria and Kodik requests by origin and still resolves', async () => {
    const { reports } = serve({ own: [], anilibria: 503, kodik: 404 });
    await expect(resolveSources(5, 2, AniLibriaTitle, '')).resolves.toEqual([]);
    await settle();
    expect(reports).toEqual([
      { classification: 'v3_get_sources;', error: 'anilibria; Request failed with status code 503' },
      { classification: 'v3_get_sources;', error: 'kodik; Request failed with status code 404' },
    ]);
  });

  it('treats an answer that is not a list as a failure', async () => {
    const { reports } = serve({});
    server.use(http.get(`${API}kodik/additional/:a/:e`, () => HttpResponse.json({ quality: 720 })));
    await expect(resolveSources(5, 2, 'JAM', '')).resolves.toEqual([]);
    await settle();
    expect(reports).toEqual([
      {
        classification: 'v3_get_sources;',
        error: `kinora; the source list is not a list; ${API}kodik/additional/5/2?translation=JAM`,
      },
    ]);
  });
});

describe('reportClientError', () => {
  it('joins a list with "; " and ignores a failed report', async () => {
    const bodies: unknown[] = [];
    server.use(
      http.post(`${API}reports/catch/`, async ({ request }) => {
        bodies.push(await request.json());
        return new HttpResponse(null, { status: 500 });
      }),
    );
    reportClientError('c;', ['a', 'b', 'c']);
    reportClientError('d;', 'plain');
    await settle();
    expect(bodies).toEqual([
      { classification: 'c;', error: 'a; b; c' },
      { classification: 'd;', error: 'plain' },
    ]);
  });
});

const source = (quality: number, srcName: string): VideoSource => ({
  quality,
  src: srcName,
  srcName,
  tags: [],
});

describe('orderSources', () => {
  it('own 480, Kodik 480, Kodik 720 → Kodik 720, Kodik 480, own 480', () => {
    const merged = [source(480, 'own'), source(480, 'kodik-a'), source(720, 'kodik-b')];
    expect(orderSources(merged).map((s) => s.srcName)).toEqual(['kodik-b', 'kodik-a', 'own']);
    expect(merged.map((s) => s.srcName)).toEqual(['own', 'kodik-a', 'kodik-b']);
  });

  it('puts later equal qualities first across all origins', () => {
    const merged = [
      source(720, 'a'),
      source(1080, 'b'),
      source(720, 'c'),
      source(720, 'd'),
      source(2160, 'e'),
    ];
    expect(orderSources(merged).map((s) => s.srcName)).toEqual(['e', 'b', 'd', 'c', 'a']);
  });
});

describe('orderTranslations', () => {
  it.each([
    [
      ['X', 'JAM', 'Y', 'AniDUB'],
      ['AniDUB', 'JAM', 'X', 'Y'],
    ],
    [
      ['AniLibria.TV', 'anilibria.tv', 'Studio Band', 'Z'],
      ['Studio Band', 'AniLibria.TV', 'anilibria.tv', 'Z'],
    ],
    [
      ['B', 'A'],
      ['B', 'A'],
    ],
    [[], []],
  ])('%j → %j', (titles, expected) => {
    const ordered = orderTranslations(titles.map((title) => ({ title })));
    expect(ordered.map((t) => t.title)).toEqual(expected);
  });
});

describe('quality labels', () => {
  it.each([
    [240, 'Низкое', []],
    [360, 'Низкое', []],
    [480, 'Среднее', []],
    [576, 'Хорошее', ['AI']],
    [720, 'Хорошее', []],
    [1080, 'Высокое', []],
    [1440, 'Ультра', ['AI']],
    [2160, 'Ультра-эпическое', ['AI']],
    [900, '900', []],
  ])('%i → %s %j', (quality, label, tags) => {
    expect(qualityLabel(quality)).toBe(label);
    expect(upscaleTags(quality)).toEqual(tags);
    expect(qualityName(quality)).toBe(`${quality}p`);
  });
});

describe('readPreferredTranslation', () => {
  it.each([
    ['the anime’s choice wins over the favourite', { translation_5: 'JAM', fav_trans: 'AniDUB' }, 'JAM'],
    ['the favourite when the anime has none', { fav_trans: 'AniDUB' }, 'AniDUB'],
    ['an empty choice falls back to the favourite', { translation_5: '', fav_trans: 'AniDUB' }, 'AniDUB'],
    ['another anime’s choice does not count', { translation_6: 'JAM' }, ''],
    ['nothing stored', {}, ''],
  ])('%s', (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readPreferredTranslation(5)).toBe(expected);
  });

  it('logs a storage failure and yields ""', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage gone');
    });
    expect(readPreferredTranslation(5)).toBe('');
    expect(console.error).toHaveBeenCalled();
  });
});
