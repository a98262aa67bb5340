import { configureStore, createSlice, type Middleware, type PayloadAction } from '@reduxjs/toolkit';
import { useDispatch, useSelector, useStore } from 'react-redux';
import type {
  Anime,
  Episode,
  InternetInfo,
  SkipSegment,
  Translation,
  UserRecord,
  VideoSource,
} from './records';

export type PageName =
  | 'index'
  | 'my'
  | 'search'
  | 'anime'
  | 'player'
  | 'player-kodik'
  | 'friends'
  | 'profile'
  | 'settings'
  | 'loading';

/** Where the player starts. */
export interface WatchSaveRef {
  animeId: number;
  /** Episode number. */
  episode: number;
  /** Seconds from the start of the episode. */
  time: number;
}

export interface PageProps {
  id?: number;
  username?: string;
  watch_save?: WatchSaveRef | null;
}

export interface HomeBlock {
  title: string;
  animes: Anime[];
}

/** "Empty" fields hold null. */
export interface CommonState {
  fullscreen: boolean;
  currentPage: PageName;
  currentPageLoading: PageName;
  pageProps: PageProps | null;
  currentAnime: Anime | null;
  currentEpisodes: Episode[] | null;
  currentEpisode: Episode | null;
  currentTranslation: Translation | null;
  currentQualities: VideoSource[] | null;
  currentQuality: VideoSource | null;
  skips: SkipSegment[] | null;
  playerMessage: string | null;
  homePageLists: HomeBlock[];
  userInfo: UserRecord | null;
  internetInfo: InternetInfo | null;
}

export type CommonField = keyof CommonState;

/**
 * `writes` counts assignments per field. A reader is refreshed whenever its
 * field is assigned, also with a value equal to the old one (a text or a
 * flag set again), which reference comparison alone would miss.
 */
export interface CommonSliceState {
  common: CommonState;
  writes: Record<CommonField, number>;
}

export const initialCommonState: CommonState = {
  fullscreen: false,
  currentPage: 'index',
  currentPageLoading: 'index',
  pageProps: {},
  currentAnime: null,
  currentEpisodes: null,
  currentEpisode: null,
  currentTranslation: null,
  currentQualities: null,
  currentQuality: null,
  skips: null,
  playerMessage: null,
  homePageLists: [],
  userInfo: null,
  internetInfo: null,
};

function initialSliceState(): CommonSliceState {
  const writes = {} as Record<CommonField, number>;
  for (const field of Object.keys(initialCommonState) as CommonField[]) writes[field] = 0;
  return { common: { ...initialCommonState }, writes };
}

function assign<K extends CommonField>(state: CommonSliceState, field: K, value: CommonState[K]) {
  state.common[field] = value;
  state.writes[field] += 1;
}

const commonSlice = createSlice({
  name: 'common',
  initialState: initialSliceState,
  reducers: {
    setFullscreen(state, action: PayloadAction<boolean>) {
      assign(state, 'fullscreen', action.payload);
    },
    /** Starts a navigation: the interstitial shows, then switches to the page. */
    setPage(state, action: PayloadAction<PageName>) {
      assign(state, 'currentPage', 'loading');
      assign(state, 'currentPageLoading', action.payload);
    },
    /** Shows a page directly; the interstitial's way to finish a navigation. */
    setPage2(state, action: PayloadAction<PageName>) {
      assign(state, 'currentPage', action.payload);
    },
    setPageProps(state, action: PayloadAction<PageProps | null>) {
      assign(state, 'pageProps', action.payload);
    },
    setCurrentAnime(state, action: PayloadAction<Anime | null>) {
      assign(state, 'currentAnime', action.payload);
    },
    setCurrentEpisodes(state, action: PayloadAction<Episode[] | null>) {
      assign(state, 'currentEpisodes', action.payload);
    },
    setCurrentEpisode(state, action: PayloadAction<Episode | null>) {
      assign(state, 'currentEpisode', action.payload);
    },
    setCurrentTranslation(state, action: PayloadAction<Translation | null>) {
      assign(state, 'currentTranslation', action.payload);
    },
    setCurrentQualities(state, action: PayloadAction<VideoSource[] | null>) {
      assign(state, 'currentQualities', action.payload);
    },
    setCurrentQuality(state, action: PayloadAction<VideoSource | null>) {
      assign(state, 'currentQuality', action.payload);
    },
    setSkips(state, action: PayloadAction<SkipSegment[] | null>) {
      assign(state, 'skips', action.payload);
    },
    setPlayerMessage(state, action: PayloadAction<string | null>) {
      assign(state, 'playerMessage', action.payload);
    },
    /** Replaces the block of the same title; the new block goes last. */
    addHomeBlock(state, action: PayloadAction<HomeBlock>) {
      const kept = state.common.homePageLists.filter((block) => block.title !== action.payload.title);
      assign(state, 'homePageLists', [...kept, action.payload]);
    },
    setUserInfo(state, action: PayloadAction<UserRecord | null>) {
      assign(state, 'userInfo', action.payload);
    },
    setInternetInfo(state, action: PayloadAction<InternetInfo | null>) {
      assign(state, 'internetInfo', action.payload);
    },
  },
});

export const {
  setFullscreen,
  setPage,
  setPage2,
  setPageProps,
  setCurrentAnime,
  setCurrentEpisodes,
  setCurrentEpisode,
  setCurrentTranslation,
  setCurrentQualities,
  setCurrentQuality,
  setSkips,
  setPlayerMessage,
  addHomeBlock,
  setUserInfo,
  setInternetInfo,
} = commonSlice.actions;

/** The state of the whole store: one slice, "common". */
export interface RootState {
  common: CommonSliceState;
}

export const commonReducer = commonSlice.reducer;

/** The store with the "common" slice; app/ adds its listener middleware. */
export function createCommonStore(middleware: Middleware[] = []) {
  return configureStore({
    reducer: { common: commonReducer },
    // Records are plain JSON; the dev-only checks would walk large lists.
    middleware: (getDefault) =>
      getDefault({ serializableCheck: false, immutableCheck: false }).prepend(...middleware),
  });
}

export type AppStore = ReturnType<typeof createCommonStore>;
export type AppDispatch = AppStore['dispatch'];

/** A named reader of one field; it knows its field so hooks can follow every assignment. */
export interface FieldSelector<K extends CommonField> {
  (state: RootState): CommonState[K];
  readonly field: K;
}

function fieldSelector<K extends CommonField>(field: K): FieldSelector<K> {
  return Object.assign((state: RootState) => state.common.common[field], { field });
}

export const selectFullscreen = fieldSelector('fullscreen');
export const selectCurrentPage = fieldSelector('currentPage');
export const selectCurrentPageLoading = fieldSelector('currentPageLoading');
export const selectPageProps = fieldSelector('pageProps');
export const selectCurrentAnime = fieldSelector('currentAnime');
export const selectCurrentEpisodes = fieldSelector('currentEpisodes');
export const selectCurrentEpisode = fieldSelector('currentEpisode');
export const selectCurrentTranslation = fieldSelector('currentTranslation');
export const selectCurrentQualities = fieldSelector('currentQualities');
export const selectCurrentQuality = fieldSelector('currentQuality');
export const selectSkips = fieldSelector('skips');
export const selectPlayerMessage = fieldSelector('playerMessage');
export const selectHomePageLists = fieldSelector('homePageLists');
export const selectUserInfo = fieldSelector('userInfo');
export const selectInternetInfo = fieldSelector('internetInfo');

/** The whole `CommonState` (tests and diagnostics). */
export const selectCommonState = (state: RootState): CommonState => state.common.common;

export const useAppDispatch = useDispatch.withTypes<AppDispatch>();
export const useAppStore = useStore.withTypes<AppStore>();
export const useAppSelector = useSelector.withTypes<RootState>();

/**
 * Reads one field and re-renders on every assignment to it, equal content
 * included. Effects that must re-run on each assignment depend on
 * `useCommonWrites(selector)` as well as on the value.
 */
export function useCommon<K extends CommonField>(selector: FieldSelector<K>): CommonState[K] {
  useAppSelector((state) => state.common.writes[selector.field]);
  return useAppSelector(selector);
}

/** How many times a field has been assigned; a dependency for effects. */
export function useCommonWrites<K extends CommonField>(selector: FieldSelector<K>): number {
  return useAppSelector((state) => state.common.writes[selector.field]);
}
