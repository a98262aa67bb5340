// The data set the service starts from and returns to on reset. Titles and
// people are invented; the shapes are those the client reads.

export const GENRES = [
  { id: 1, name: 'Экшен' },
  { id: 2, name: 'Комедия' },
  { id: 3, name: 'Драма' },
  { id: 4, name: 'Фэнтези' },
  { id: 5, name: 'Романтика' },
  { id: 6, name: 'Повседневность' },
  { id: 7, name: 'Приключения' },
  { id: 8, name: 'Фантастика' },
  { id: 9, name: 'Меха' },
  { id: 10, name: 'Спорт' },
  { id: 11, name: 'Детектив' },
  { id: 12, name: 'Ужасы' },
  { id: 13, name: 'Мистика' },
  { id: 14, name: 'Школа' },
  { id: 15, name: 'Музыка' },
  { id: 16, name: 'Психологическое' },
];

// [russian, english, kind, status, season, score, rating, uhd, in_rotate, banned, genres, episodes, horizontal, description]
// horizontal: 1 = landscape picture, 0 = empty text, -1 = field left out.
// prettier-ignore
const CATALOGUE = [
  ['Клинок северного ветра', 'Blade of the North Wind', 'tv', 'ongoing', 'fall_2025', 9.1, 'pg_13', true, true, false, [1, 4, 7], 8, 1,
    'Юный кузнец [character=101]Тайга[/character] находит меч, в котором спит [[Северный ветер]]. Теперь ему предстоит [b]защитить[/b] деревню от армии теней.'],
  ['Кофейня на краю света', 'Cafe at the Edge of the World', 'tv', 'released', 'spring_2024', 8.4, 'pg', false, true, false, [2, 6, 5], 12, 1,
    'Маленькая кофейня, куда заходят только те, кто заблудился. Хозяйка [character=102]Мио[/character] варит кофе и слушает [i]истории[/i] гостей.'],
  ['Стальной горизонт', 'Steel Horizon', 'tv', 'ongoing', 'fall_2025', 8.9, 'r', true, true, false, [9, 8, 3], 6, 1,
    'В [[2199 году]] пилоты гигантских машин охраняют последний город. Новобранец [character=103]Рэн[/character] не умеет проигрывать.'],
  ['Тихий сад', 'The Quiet Garden', 'movie', 'released', 'summer_2023', 9.3, 'pg', true, false, false, [3, 5], 1, 1,
    'История двух людей, которые встречаются в саду [b]каждый дождливый день[/b].'],
  ['Академия лунного света', 'Moonlight Academy', 'tv', 'ongoing', 'fall_2025', 7.6, 'pg_13', false, true, false, [14, 4, 2], 7, 1,
    'Школа магии, где [character=104]Аки[/character] — единственная ученица без дара. [spoiler]Или нет?[/spoiler]'],
  ['Последний поезд до Осаки', 'Last Train to Osaka', 'tv', 'released', 'winter_2024', 8.1, 'pg_13', false, false, false, [11, 16], 10, 0,
    'Детектив [character=105]Кэндзи[/character] расследует исчезновение пассажиров последнего ночного поезда.'],
  ['Хроники пепельного королевства', 'Ash Kingdom Chronicles', 'tv', 'ongoing', 'summer_2025', 9.4, 'r_plus', true, true, true, [1, 4, 3], 9, 1,
    'Павшее королевство, пепел вместо снега и принцесса, которая [b]не сдаётся[/b]. По мотивам романа [[Сага о пепле]].'],
  ['Мяч в облаках', 'Ball in the Clouds', 'tv', 'released', 'spring_2023', 7.9, 'g', false, true, false, [10, 2, 14], 12, 1,
    'Школьная волейбольная команда мечтает о [i]национальном турнире[/i].'],
  ['Призрачный курьер', 'Phantom Courier', 'tv', 'ongoing', 'fall_2025', 7.2, 'pg_13', false, true, false, [13, 2, 1], 5, -1,
    'Курьер [character=106]Сора[/character] доставляет посылки между миром живых и [[миром духов]].'],
  ['Песнь далёких звёзд', 'Song of Distant Stars', 'movie', 'released', 'winter_2025', 9.6, 'pg', true, false, false, [8, 15, 3], 1, 1,
    'Музыкант отправляется в [b]межзвёздный[/b] полёт, чтобы сыграть последний концерт.'],
  ['Кошачий переулок', 'Cat Alley', 'tv', 'released', 'summer_2022', 6.8, 'none', false, false, false, [6, 2], 12, 0,
    ''],
  ['Врата бездны', 'Gates of the Abyss', 'tv', 'ongoing', 'summer_2025', 8.7, 'rx', true, true, true, [12, 13, 16], 8, 1,
    'Каждую ночь в городе открываются [[Врата]]. Тех, кто вошёл, больше [i]никто не видел[/i].'],
  ['Легенда о драконьем чае', 'Legend of Dragon Tea', 'ova', 'released', 'spring_2021', 7.4, 'pg', false, false, false, [4, 2, 6], 3, 1,
    'Чайный мастер [character=107]Рин[/character] случайно заваривает чай из чешуи дракона.'],
  ['Алый пилот', 'Crimson Pilot', 'tv', 'ongoing', 'fall_2025', 8.2, 'pg_13', true, true, false, [9, 1, 7], 6, 1,
    'Гонки на реактивных машинах над [b]океаном облаков[/b]. Победитель получает всё.'],
  ['Дневник белой лисы', 'White Fox Diary', 'tv', 'released', 'fall_2023', 9.1, 'pg', true, false, false, [4, 5, 13], 12, 1,
    'Лиса-оборотень [character=108]Юки[/character] пытается прожить год как обычная школьница.'],
  ['Шахматы теней', 'Shadow Chess', 'tv', 'ongoing', 'fall_2025', 9.0, 'r', false, true, false, [16, 11], 7, 1,
    'Гениальный игрок втянут в партию, где фигуры — [b]живые люди[/b].'],
  ['Остров тысячи фонарей', 'Island of a Thousand Lanterns', 'movie', 'released', 'summer_2024', 9.2, 'g', true, false, false, [7, 4], 1, 1,
    'Раз в сто лет на острове зажигают [[тысячу фонарей]], и мёртвые возвращаются на одну ночь.'],
  ['Сто дней до весны', 'One Hundred Days to Spring', 'tv', 'released', 'winter_2023', 7.7, 'pg_13', false, false, false, [5, 3, 14], 12, 0,
    'Выпускной год, сто дней и одно [i]несказанное[/i] признание.'],
  ['Механический город', 'Clockwork City', 'tv', 'ongoing', 'summer_2025', 7.8, 'pg_13', true, true, false, [8, 7, 11], 9, 1,
    'Город, который каждую полночь [b]перестраивает себя[/b]. Картограф [character=109]Ноа[/character] ищет выход.'],
  ['Охотники за кометами', 'Comet Hunters', 'tv', 'anons', 'winter_2026', 0, 'pg_13', false, false, false, [8, 7], 0, 1,
    'Анонс. Экипаж старого корабля гоняется за кометой, внутри которой [[спрятано сокровище]].'],
  ['Ветер над рисовым полем', 'Wind over the Rice Field', 'tv', 'released', 'summer_2021', 8.0, 'g', false, false, false, [6, 3], 12, 1,
    'Городская девушка переезжает в деревню к бабушке.'],
  ['Багровая луна', 'Crimson Moon', 'tv', 'ongoing', 'fall_2025', 8.6, 'r_plus', true, true, true, [12, 1, 13], 6, 1,
    'Когда луна становится красной, [character=110]Кая[/character] слышит голоса. [spoiler]Они говорят правду.[/spoiler]'],
  ['Ученик звездочёта', 'The Astronomer\'s Apprentice', 'tv', 'released', 'spring_2022', 8.3, 'pg', false, true, false, [4, 7, 14], 12, 1,
    'Мальчик учится читать судьбы по [b]звёздам[/b], но видит в них конец света.'],
  ['Ночной автобус 42', 'Night Bus 42', 'ova', 'released', 'fall_2022', 7.1, 'r', false, false, false, [12, 13], 2, 0,
    'Маршрут, которого [i]нет ни на одной карте[/i].'],
  ['Королева ринга', 'Queen of the Ring', 'tv', 'ongoing', 'summer_2025', 7.5, 'pg_13', false, true, false, [10, 3], 8, 1,
    'Бывшая чемпионка возвращается на ринг ради [b]дочери[/b].'],
  ['Сказание о ледяном дворце', 'Tale of the Ice Palace', 'movie', 'released', 'winter_2022', 9.5, 'pg', true, false, false, [4, 5, 15], 1, 1,
    'Принцесса ледяного дворца никогда не видела [[солнца]].'],
  ['Код: Феникс', 'Code: Phoenix', 'tv', 'ongoing', 'fall_2025', 8.5, 'r', true, true, false, [8, 1, 16], 7, 1,
    'Хакер [character=111]Лин[/character] получает сообщение от самого себя [b]из будущего[/b].'],
  ['Летний фестиваль', 'Summer Festival', 'tv', 'released', 'summer_2020', 6.9, 'none', false, false, false, [6, 2, 5], 12, -1,
    'Подготовка к фестивалю в маленьком приморском городке.'],
  ['Тысяча мечей', 'A Thousand Swords', 'tv', 'ongoing', 'fall_2025', 9.2, 'r_plus', true, true, false, [1, 7, 4], 8, 1,
    'Турнир, на котором каждый участник владеет [[тысячью мечей]]. Или одним, но [b]настоящим[/b].'],
  ['Аптека госпожи Хару', 'Madame Haru\'s Pharmacy', 'tv', 'released', 'spring_2025', 8.0, 'pg', false, true, false, [6, 13, 11], 12, 1,
    'Травница [character=112]Хару[/character] лечит людей, духов и иногда [i]проклятия[/i].'],
  ['Гравитация нуля', 'Zero Gravity', 'tv', 'ongoing', 'summer_2025', 7.3, 'pg_13', false, true, false, [8, 10], 6, 0,
    'Первая лига спорта в невесомости.'],
  ['Последний рыцарь', 'The Last Knight', 'ova', 'released', 'winter_2021', 8.2, 'r', true, false, true, [1, 3, 4], 3, 1,
    'Рыцарь без королевства охраняет [b]пустой трон[/b].'],
  ['Школьный рок-клуб', 'School Rock Club', 'tv', 'released', 'spring_2024', 8.6, 'pg_13', false, true, false, [15, 14, 2], 12, 1,
    'Четыре ученика, один гараж и [[песня, которая изменит всё]].'],
  ['Звёздный экспресс', 'Star Express', 'tv', 'ongoing', 'fall_2025', 9.3, 'pg', true, true, false, [8, 7, 3], 8, 1,
    'Поезд, который идёт от звезды к звезде. Билет в один конец стоит [b]одно воспоминание[/b].'],
  ['Дом у маяка', 'House by the Lighthouse', 'movie', 'released', 'fall_2024', 7.0, 'g', false, false, false, [6, 3], 1, 1,
    'Старый смотритель маяка и девочка, которая [i]боится темноты[/i].'],
  ['Демон и библиотекарь', 'The Demon and the Librarian', 'tv', 'ongoing', 'fall_2025', 7.7, 'pg_13', false, true, false, [4, 2, 5], 6, 1,
    'Демон [character=113]Азра[/character] устраивается работать в городскую библиотеку. Зачем — [spoiler]не скажет[/spoiler].'],
];

// Teams used by the episodes. The first entry is the AniLibria team, named
// by the service's setting.
export function translationPool(aniLibriaTitle) {
  return [
    { id: 1, title: aniLibriaTitle, note: 'voice' },
    { id: 2, title: 'AniDUB', note: 'voice' },
    { id: 3, title: 'Studio Band', note: 'voice' },
    { id: 4, title: 'JAM', note: 'voice' },
    { id: 5, title: 'Dream Cast', note: 'voice' },
    { id: 6, title: 'Amazing Dubbing', note: 'voice' },
    { id: 7, title: 'Субтитры', note: 'subtitles' },
    { id: 8, title: 'AniLibria.Subtitles', note: 'subtitles' },
  ];
}

// Which origins offer which qualities, per team, before any override. The
// set covers every branch of the client's source rules.
// The one film of the seed that plays the two-hour stream (its only episode,
// own uploads, every team): resumes past the first hour need a long film.
export const FILM_TITLE = 'Песнь далёких звёзд';
export const FILM_SOURCES = [{ quality: 1080, kind: 'hls-film' }];

export function defaultSourcePlan(aniLibriaTitle) {
  return {
    [aniLibriaTitle]: {
      own: [{ quality: 576, kind: 'mp4' }],
      anilibria: [
        { quality: 1080, kind: 'hls' },
        { quality: 720, kind: 'hls-360' },
      ],
      kodik: [{ quality: 720, kind: 'hls' }],
    },
    AniDUB: {
      own: [
        { quality: 1080, kind: 'hls' },
        { quality: 720, kind: 'mp4' },
      ],
      kodik: [{ quality: 480, kind: 'hls-180' }],
    },
    'Studio Band': {
      kodik: [
        { quality: 720, kind: 'hls' },
        { quality: 480, kind: 'ts' },
      ],
    },
    JAM: {
      own: [{ quality: 480, kind: 'mp4' }],
      kodik: [
        { quality: 480, kind: 'hls-180' },
        { quality: 720, kind: 'hls' },
      ],
    },
    'Dream Cast': {
      own: [
        { quality: 2160, kind: 'hls' },
        { quality: 1080, kind: 'hls-360' },
      ],
    },
    'Amazing Dubbing': {
      kodik: [{ quality: 360, kind: 'hls-180' }],
    },
    Субтитры: {},
    'AniLibria.Subtitles': {
      kodik: [{ quality: 720, kind: 'hls' }],
    },
  };
}

// Teams per anime: every anime offers the AniLibria team and the subtitle
// track; the others rotate so that episodes differ in what they offer.
function teamsFor(animeId, pool) {
  const chosen = [pool[0], pool[6]];
  const rest = [pool[1], pool[2], pool[3], pool[4], pool[5], pool[7]];
  for (let i = 0; i < rest.length; i++) {
    if ((animeId + i) % 3 !== 0 || animeId === 1) chosen.push(rest[i]);
  }
  return chosen;
}

export function buildCatalogue({ mediaBase, aniLibriaTitle }) {
  const pool = translationPool(aniLibriaTitle);
  const animes = [];
  const episodes = new Map();
  CATALOGUE.forEach((row, index) => {
    const id = index + 1;
    const [
      russian,
      english,
      kind,
      status,
      season,
      score,
      rating,
      uhd,
      inRotate,
      banned,
      genreIds,
      epCount,
      horizontal,
      description,
    ] = row;
    const anime = {
      id,
      titles: { russian, english, romaji: english },
      poster: `${mediaBase}/posters/${id}.png`,
      uhd,
      score,
      rating,
      description,
      genres: genreIds.map((g) => GENRES[g - 1]),
      season,
      banned,
      kind,
      status,
      in_rotate: inRotate,
      episodes_count: epCount,
      popularity: 1000 - index * 17 + (inRotate ? 500 : 0),
    };
    if (horizontal === 1) anime.horizontal_poster = `${mediaBase}/posters/${id}-h.png`;
    else if (horizontal === 0) anime.horizontal_poster = '';
    animes.push(anime);
    const teams = teamsFor(id, pool);
    const list = [];
    for (let n = 1; n <= epCount; n++) {
      list.push({
        ID: id * 1000 + n,
        number: n,
        anime_id: id,
        season: 1,
        title: `Эпизод ${n}`,
        picture: `${mediaBase}/media/still/${id}/${n}.png`,
        translations: teams.map((t) => ({ id: id * 1000000 + n * 100 + t.id, translation: { ...t } })),
      });
    }
    episodes.set(id, list);
  });
  return { animes, episodes, pool };
}

// Skip segments fit the generated test episode (about 24 s long).
export function buildSkips(catalogue) {
  const skips = [];
  let next = 1;
  for (const anime of catalogue.animes) {
    for (const ep of catalogue.episodes.get(anime.id)) {
      for (const entry of ep.translations) {
        const title = entry.translation.title;
        const moderated = (anime.id + ep.number + entry.translation.id) % 4 !== 0;
        skips.push({
          id: next++,
          anime_id: anime.id,
          episode: ep.number,
          from: 3,
          to: 9,
          translation: title,
          moderated,
          momentType: 'Опенинг',
        });
        skips.push({
          id: next++,
          anime_id: anime.id,
          episode: ep.number,
          from: 17,
          to: 22,
          translation: title,
          moderated: !moderated,
          momentType: 'Эндинг',
        });
      }
    }
  }
  return skips;
}

// prettier-ignore
const PEOPLE = [
  ['sakura_fan', 12], ['night_owl', 7], ['tanuki', 23], ['mecha_pilot', 3], ['kitsune', 15],
  ['ramen_lover', 9], ['otaku42', 31], ['moonwalker', 5], ['shadowfox', 18], ['pixel_cat', 11],
  ['senpai', 27], ['hikari', 4], ['ronin', 14], ['yuzu', 8], ['kaiju', 21],
  ['nebula', 2], ['sora_blue', 16], ['neko_chan', 6], ['akira_fan', 13], ['tsundere', 10],
];

// prettier-ignore
export function buildUsers({ demoUsername, demoPassword, peoplePassword }) {
  const users = [
    { id: '6f1c2a10-0d3e-4b7a-9a51-000000000001', username: demoUsername, level: 17, email: `${demoUsername}@kinora.example`, password: demoPassword },
  ];
  PEOPLE.forEach(([username, level], i) => {
    const suffix = String(i + 2).padStart(12, '0');
    users.push({ id: `6f1c2a10-0d3e-4b7a-9a51-${suffix}`, username, level, email: `${username}@kinora.example`, password: peoplePassword });
  });
  return users;
}

// Social graph around the demo user: 12 friends (three pages of five),
// three received requests, one sent request, the rest strangers.
export function buildSocial(demoUsername) {
  // prettier-ignore
  const friends = [
    'sakura_fan', 'night_owl', 'tanuki', 'mecha_pilot', 'kitsune', 'ramen_lover',
    'otaku42', 'moonwalker', 'shadowfox', 'pixel_cat', 'senpai', 'hikari',
  ].map((u) => [demoUsername, u]);
  friends.push(['tanuki', 'kitsune'], ['ronin', 'yuzu']);
  const requests = [
    { from: 'ronin', to: demoUsername },
    { from: 'yuzu', to: demoUsername },
    { from: 'kaiju', to: demoUsername },
    { from: demoUsername, to: 'nebula' },
  ];
  // ageSec: how old the entry is when asked; "live" entries stay fresh, as
  // if the friend were watching right now.
  // prettier-ignore
  const presence = [
    { username: 'sakura_fan', live: true, anime_id: 1, anime_title: 'Клинок северного ветра', episode: 3, translation: 'AniDUB', time: 75 },
    { username: 'tanuki', live: true, anime_id: 3, anime_title: 'Стальной горизонт', episode: 2, translation: 'JAM', time: 3725 },
    { username: 'kitsune', ageSec: 120, anime_id: 7, anime_title: 'Хроники пепельного королевства', episode: 5, translation: 'Studio Band', time: 610 },
    { username: 'otaku42', ageSec: 3600, anime_id: 2, anime_title: 'Кофейня на краю света', episode: 1, translation: 'Субтитры', time: 30 },
  ];
  return { friends, requests, presence };
}

// prettier-ignore
export function buildSaves(demoUsername) {
  // Newest first after seeding: minutesAgo orders them.
  return [
    { username: demoUsername, anime_id: 1, number: 2, translation: 'AniDUB', time: 12, duration: 24, minutesAgo: 5 },
    { username: demoUsername, anime_id: 3, number: 1, translation: 'JAM', time: 8, duration: 24, minutesAgo: 60 },
    { username: demoUsername, anime_id: 15, number: 4, translation: 'Dream Cast', time: 15, duration: 24, minutesAgo: 180 },
    { username: demoUsername, anime_id: 2, number: 1, translation: 'Studio Band', time: 20, duration: 24, minutesAgo: 1440 },
  ];
}
