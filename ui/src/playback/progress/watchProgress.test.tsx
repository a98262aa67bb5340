import { act } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionSlot } from '../../core/eventsConnection';
import { settle, withFakeHost } from '../../test/fakeHost';
import { eventually } from '../../test/eventually';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { renderRecording } from '../../test/render';
import type { Anime, Episode, Translation } from '../../core/records';
import { setCurrentAnime, setCurrentEpisode, setCurrentTranslation } from '../../core/store';
import { INITIAL_LIVE, type LiveState } from '../types';
import { saveRecord, useWatchSaves, watchReportText, type WatchPoint } from './watchProgress';

withFakeHost(() => {});
const server = setupMockServer();

const anime: Anime = { id: 5, titles: { russian: 'Тетрадь смерти' } };
const episode: Episode = { ID: 53, number: 3, anime_id: 5 };
const dub: Translation = { title: 'AniDUB' };
const subs: Translation = { title: 'Субтитры Crunchy', note: 'subtitles' };

describe('save record and watch report', () => {
  const point = (fields: Partial<WatchPoint> = {}): WatchPoint => ({
    animeId: 5,
    episode: 3,
    translation: 'AniDUB',
    time: 754.4,
    duration: 1420.6,
    ...fields,
  });

  it.each([
    [
      'rounds time and duration',
      point(),
      { anime_id: 5, number: 3, translation: 'AniDUB', time: 754, duration: 1421 },
    ],
    [
      'leaves the translation out when there is none',
      point({ translation: undefined }),
      { anime_id: 5, number: 3, time: 754, duration: 1421 },
    ],
    [
      '0 for a missing anime and episode',
      point({ animeId: undefined, episode: undefined }),
      { anime_id: 0, number: 0, translation: 'AniDUB', time: 754, duration: 1421 },
    ],
    [
      'ids cached as texts count as numbers',
      point({ animeId: '5', episode: '3' }),
      { anime_id: 5, number: 3, translation: 'AniDUB', time: 754, duration: 1421 },
    ],
    [
      'an unknown duration is 0, not null',
      point({ duration: NaN }),
      { anime_id: 5, number: 3, translation: 'AniDUB', time: 754, duration: 0 },
    ],
  ])('%s', (_name, given, body) => {
    // Compared as JSON text: a key present with an undefined value would still be sent as absent,
    // but key order and null values would show here.
    expect(JSON.stringify(saveRecord(given))).toBe(JSON.stringify(body));
  });

  it.each([
    [
      'all fields, in their order',
      point(),
      anime,
      '{"key":"send_watch_data","value":{"anime_id":5,"episode":3,"translation":"AniDUB","time":754,"agent":"Desktop App","anime_title":"Тетрадь смерти"}}',
    ],
    [
      'no translation, no Russian title',
      point({ translation: undefined, time: 95.5 }),
      { id: 5, titles: {} },
      '{"key":"send_watch_data","value":{"anime_id":5,"episode":3,"time":96,"agent":"Desktop App","anime_title":"???"}}',
    ],
    [
      'no anime at all',
      point({ animeId: undefined, episode: undefined }),
      null,
      '{"key":"send_watch_data","value":{"anime_id":0,"episode":0,"translation":"AniDUB","time":754,"agent":"Desktop App","anime_title":"???"}}',
    ],
  ])('report text: %s', (_name, given, record, text) => {
    expect(watchReportText(given, record)).toBe(text);
  });
});

describe('periodic saves of the own player', () => {
  let saves: unknown[];
  let live: LiveState;
  let sent: string[];
  let wsRef: ConnectionSlot;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    saves = [];
    sent = [];
    live = { ...INITIAL_LIVE };
    wsRef = { current: { send: (text: string) => sent.push(text) } };
    server.use(
      http.post(`${API}episodes/saves/save`, async ({ request }) => {
        saves.push(await request.json());
        return HttpResponse.json({});
      }),
    );
  });
  afterEach(() => vi.useRealTimers());

  function Saves() {
    useWatchSaves(() => live, wsRef);
    return null;
  }

  function open(translation: Translation | null = dub) {
    const view = renderRecording(<Saves />);
    act(() => {
      view.store.dispatch(setCurrentAnime(anime));
      view.store.dispatch(setCurrentEpisode(episode));
      view.store.dispatch(setCurrentTranslation(translation));
    });
    return view;
  }

  const advance = async (ms: number) => {
    act(() => vi.advanceTimersByTime(ms));
    await settle();
  };

  it('saves and reports every 14.1 s, repeating the position while paused', async () => {
    open();
    live = { ...live, time: 754.2, duration: 1420, paused: true };
    await advance(14_099);
    expect(saves).toEqual([]);
    await advance(1);
    await advance(14_100);
    await advance(14_100);
    await eventually(() => expect(saves).toHaveLength(3));
    const body = { anime_id: 5, number: 3, translation: 'AniDUB', time: 754, duration: 1420 };
    expect(saves).toEqual([body, body, body]);
    const report =
      '{"key":"send_watch_data","value":{"anime_id":5,"episode":3,"translation":"AniDUB","time":754,"agent":"Desktop App","anime_title":"Тетрадь смерти"}}';
    expect(sent).toEqual([report, report, report]);
  });

  it('saves nothing when the player is left within 14 s, nor after', async () => {
    const view = open();
    live = { ...live, time: 12, duration: 1420 };
    await advance(14_000);
    view.unmount();
    await advance(60_000);
    expect(saves).toEqual([]);
    expect(sent).toEqual([]);
  });

  it('starts the period afresh when the translation changes', async () => {
    const view = open();
    live = { ...live, time: 100, duration: 1420 };
    await advance(14_100);
    await eventually(() => expect(saves).toHaveLength(1));
    await advance(10_000);
    act(() => {
      view.store.dispatch(setCurrentTranslation(subs));
    });
    // The old period would have fired 4.1 s after the switch.
    await advance(4_100);
    expect(saves).toHaveLength(1);
    await advance(10_000);
    await eventually(() => expect(saves).toHaveLength(2));
    expect(saves[1]).toMatchObject({ translation: 'Субтитры Crunchy', time: 100 });
  });

  it('reads the position at the tick, skips position 0, and saves without a connection', async () => {
    wsRef.current = null;
    open(null);
    await advance(14_100);
    expect(saves).toEqual([]);
    live = { ...live, time: 33.6, duration: 60 };
    await advance(14_100);
    await eventually(() => expect(saves).toEqual([{ anime_id: 5, number: 3, time: 34, duration: 60 }]));
    // A connection that appears later is used; one that throws stops nothing.
    wsRef.current = {
      send: () => {
        throw new Error('closed');
      },
    };
    await advance(14_100);
    wsRef.current = { send: (text: string) => sent.push(text) };
    await advance(14_100);
    await eventually(() => expect(saves).toHaveLength(3));
    expect(sent).toHaveLength(1);
  });
});
