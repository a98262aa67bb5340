/** The home page's blocks, in the order shown; block n is cached in "home_n.json". */
export const HOME_BLOCKS = [
  { title: 'Сейчас смотрят', request: 'anime/filter?size=15&page=0&in_rotate=true' },
  { title: 'Доступно в 4К', request: 'anime/filter?size=15&page=0&uhd=true' },
  { title: 'Онгоинги', request: 'anime/filter?size=15&page=0&score_start=7&status=ongoing&kind=tv' },
  { title: 'Лучшее', request: 'anime/filter?size=15&page=0&score_start=9' },
] as const;

export const homeBlockFile = (index: number) => `home_${index}.json`;
