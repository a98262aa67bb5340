import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { withFakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { API } from '../test/service';
import { renderRecording } from '../test/render';
import { readRecentSearches, RECENT_SEARCHES_KEY } from '../core/recentSearches';
import { setCurrentAnime, setPage, setPageProps } from '../core/store';
import { SearchPage } from './SearchPage';

withFakeHost(() => {});
const server = setupMockServer();
afterEach(() => vi.useRealTimers());

/** Answers every search with one anime named after the keyword; records the keywords. */
function answerSearches() {
  const keywords: (string | null)[] = [];
  server.use(
    http.get(`${API}anime/search`, ({ request }) => {
      const url = new URL(request.url);
      keywords.push(url.searchParams.get('keyword'));
      expect([url.searchParams.get('limit'), url.searchParams.get('page')]).toEqual(['10', '0']);
      return HttpResponse.json([{ id: 1, titles: { russian: `Ответ ${url.searchParams.get('keyword')}` } }]);
    }),
  );
  return keywords;
}

const box = () => screen.getByRole('textbox', { name: 'Поиск аниме' });
const heading = () => document.querySelector('.search-page-block-title')!;
const spinning = () => document.querySelector('.search_loader .loader') !== null;

/** Types like a person: one change per character, `gap` ms apart. */
function typeSlowly(text: string, gap: number) {
  for (let i = 1; i <= text.length; i++) {
    fireEvent.change(box(), { target: { value: text.slice(0, i) } });
    act(() => void vi.advanceTimersByTime(gap));
  }
}

const recent = [
  { anime_id: 1, title: 'Первое', pic: 'https://media.example/1.png' },
  { anime_id: 2, title: 'Второе', pic: 'https://media.example/2.png' },
  { anime_id: 3, title: 'Третье', pic: 'https://media.example/3.png' },
];

describe('search page', () => {
  it('a word typed fast sends one request for the whole word, 1.5 s after the last key', async () => {
    const keywords = answerSearches();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    renderRecording(<SearchPage />);
    typeSlowly('клинок', 200);
    expect(heading().textContent).toBe('Поиск "клинок":');
    expect(spinning()).toBe(true);
    act(() => void vi.advanceTimersByTime(1299));
    expect(keywords).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await screen.findByText('Ответ клинок');
    expect(keywords).toEqual(['клинок']);
    expect(spinning()).toBe(false);
  });

  it.each(['rock & roll', 'C# #1', '50%/100%+?'])('"%s" reaches the server whole', async (text) => {
    const keywords = answerSearches();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    renderRecording(<SearchPage />);
    fireEvent.change(box(), { target: { value: text } });
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await waitFor(() => expect(keywords).toEqual([text]));
  });

  it('a pause that ends with an empty box sends nothing and stops the spinner', () => {
    const keywords = answerSearches();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    renderRecording(<SearchPage />);
    fireEvent.change(box(), { target: { value: 'a' } });
    fireEvent.change(box(), { target: { value: '' } });
    expect(heading().textContent).toBe('Начните писать');
    expect(spinning()).toBe(true);
    act(() => void vi.advanceTimersByTime(1500));
    expect(spinning()).toBe(false);
    expect(keywords).toEqual([]);
  });

  it('a failed search stops the spinner and keeps the earlier results', async () => {
    answerSearches();
    renderRecording(<SearchPage />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(box(), { target: { value: 'x' } });
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await screen.findByText('Ответ x');
    server.use(http.get(`${API}anime/search`, () => new HttpResponse(null, { status: 500 })));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(box(), { target: { value: 'xy' } });
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await waitFor(() => expect(spinning()).toBe(false));
    expect(screen.getByText('Ответ x')).toBeTruthy();
  });

  it('shows the recent searches while the box is empty; opening one moves it first in storage only', () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(recent));
    const { actions } = renderRecording(<SearchPage />);
    const titles = () =>
      [...document.querySelectorAll('.search_recent_element_title')].map((e) => e.textContent);
    expect(titles()).toEqual(['Первое', 'Второе', 'Третье']);

    fireEvent.click(screen.getByRole('button', { name: 'Третье' }));
    expect(actions).toEqual([setCurrentAnime(null), setPageProps({ id: 3 }), setPage('anime')]);
    expect(readRecentSearches().map((e) => e.anime_id)).toEqual([3, 1, 2]);
    expect(titles()).toEqual(['Первое', 'Второе', 'Третье']);
  });

  it('deleting a recent search removes it from the screen and the stored list at once', () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(recent));
    renderRecording(<SearchPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Удалить из недавних: Второе' }));
    expect(screen.queryByText('Второе')).toBeNull();
    expect(readRecentSearches().map((e) => e.anime_id)).toEqual([1, 3]);
  });

  it('the recent searches hide while the box holds text', () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(recent));
    renderRecording(<SearchPage />);
    fireEvent.change(box(), { target: { value: 'a' } });
    expect(document.querySelector('.search_recent')).toBeNull();
    fireEvent.change(box(), { target: { value: '' } });
    expect(document.querySelectorAll('.search_recent_element')).toHaveLength(3);
  });
});
