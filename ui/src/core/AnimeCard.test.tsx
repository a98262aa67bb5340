import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderRecording } from '../test/render';
import { withFakeHost } from '../test/fakeHost';
import { AnimeCard } from './AnimeCard';
import { readRecentSearches } from './recentSearches';
import type { Anime } from './records';
import { setCurrentAnime, setPage, setPageProps } from './store';

withFakeHost(() => {});

const anime = (fields: Partial<Anime> = {}): Anime => ({
  id: 7,
  titles: { russian: 'Тихий сад' },
  poster: 'https://media.example/posters/7.png',
  horizontal_poster: 'https://media.example/posters/7-h.png',
  description: '[b]Двое[/b] встречаются в [[саду]].',
  ...fields,
});

const tags = (container: HTMLElement) =>
  [...container.querySelectorAll('.index-block-content-element-tags span')].map((tag) => [
    tag.className.replace('card-tag ', ''),
    tag.textContent,
  ]);

describe('AnimeCard', () => {
  it.each<[string, Partial<Anime>, string[][]]>([
    ['nothing to tag', { score: 0, rating: 'none', uhd: false }, []],
    ['score 0 and empty rating', { score: 0, rating: '' }, []],
    [
      '4K, score and pg',
      { uhd: true, score: 8.4, rating: 'pg' },
      [
        ['card-tag-uhd', '4K'],
        ['card-tag-score', '8.4'],
        ['card-tag-age', '13+'],
      ],
    ],
    ['pg_13', { rating: 'pg_13' }, [['card-tag-age', '13+']]],
    ['r', { rating: 'r' }, [['card-tag-age', '18+']]],
    ['r_plus', { rating: 'r_plus' }, [['card-tag-age', '18+']]],
    [
      'rx',
      { rating: 'rx', score: 9 },
      [
        ['card-tag-score', '9'],
        ['card-tag-age', '18+'],
      ],
    ],
    ['an unknown rating draws no age tag', { rating: 'g' }, []],
  ])('tags: %s', (_, fields, expected) => {
    const { container } = renderRecording(<AnimeCard anime={anime(fields)} />);
    expect(tags(container)).toEqual(expected);
  });

  it('names the picture control with its tags, which are hidden from screen readers once', () => {
    const { container } = renderRecording(
      <AnimeCard anime={anime({ uhd: true, score: 9.1, rating: 'r' })} />,
    );
    expect(screen.getByRole('button', { name: 'Постер: Тихий сад (4K, 9.1, 18+)' })).toBeTruthy();
    expect(container.querySelector('.index-block-content-element-tags')!.getAttribute('aria-hidden')).toBe(
      'true',
    );
  });

  it.each<[string, Partial<Anime>, string]>([
    ['landscape picture when present', {}, 'https://media.example/posters/7-h.png'],
    [
      'poster when the landscape one is empty',
      { horizontal_poster: '' },
      'https://media.example/posters/7.png',
    ],
    [
      'poster when the landscape one is missing',
      { horizontal_poster: undefined },
      'https://media.example/posters/7.png',
    ],
  ])('picture: %s, loaded lazily', (_, fields, src) => {
    const { container } = renderRecording(<AnimeCard anime={anime(fields)} />);
    const img = container.querySelector('.index-block-content-element-image img')!;
    expect(img.getAttribute('src')).toBe(src);
    expect(img.getAttribute('loading')).toBe('lazy');
  });

  it('shows the title and the cleaned description, or "Нет описания"', () => {
    const { container, unmount } = renderRecording(<AnimeCard anime={anime()} />);
    const text = (cls: string) => container.querySelector(`.index-block-content-element-${cls}`)!.textContent;
    expect([text('title'), text('desc')]).toEqual(['Тихий сад', 'Двое встречаются в саду.']);
    unmount();
    const bare = renderRecording(<AnimeCard anime={anime({ description: '', titles: undefined })} />);
    const bareText = (cls: string) =>
      bare.container.querySelector(`.index-block-content-element-${cls}`)!.textContent;
    expect([bareText('title'), bareText('desc')]).toEqual(['', 'Нет описания']);
  });

  it('a poster that fails to load leaves the card background, no broken picture', () => {
    const { container } = renderRecording(<AnimeCard anime={anime()} />);
    fireEvent.error(container.querySelector('.index-block-content-element-image img')!);
    expect(container.querySelector('.index-block-content-element-image img')).toBeNull();
    expect(container.querySelector('.index-block-content-element-image')).not.toBeNull();
  });

  it('the picture opens the anime and records a recent search; the info area only opens it', () => {
    const { actions } = renderRecording(<AnimeCard anime={anime({ id: '7' as unknown as number })} />);
    const opened = [setCurrentAnime(null), setPageProps({ id: 7 }), setPage('anime')];

    fireEvent.click(screen.getByRole('button', { name: /^Тихий сад/ }));
    expect(actions).toEqual(opened);
    expect(readRecentSearches()).toEqual([]);

    actions.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Постер: Тихий сад' }));
    expect(actions).toEqual(opened);
    expect(readRecentSearches()).toEqual([
      { anime_id: 7, title: 'Тихий сад', pic: 'https://media.example/posters/7.png' },
    ]);
  });

  it('both areas are keyboard controls: the picture a button, the info area opens on Enter and Space', () => {
    const { actions } = renderRecording(<AnimeCard anime={anime()} />);
    expect(screen.getByRole('button', { name: 'Постер: Тихий сад' }).tagName).toBe('BUTTON');
    const info = screen.getByRole('button', { name: /^Тихий сад/ });
    expect(info.tabIndex).toBe(0);
    fireEvent.keyDown(info, { key: 'Enter' });
    fireEvent.keyDown(info, { key: ' ' });
    fireEvent.keyDown(info, { key: 'a' });
    expect(actions.filter((a) => a.type === setPage.type)).toHaveLength(2);
  });
});
