import { describeError } from '../core/errors';
import { downloadAndInstallUpdate, restartApp, type DownloadEvent } from '../core/hostUpdate';

export const UPDATE_TEXTS = {
  found: 'Найдено обновление',
  downloading: 'Загрузка обновления',
  downloaded: 'Обновление загружено',
  installing: 'Установка обновления',
} as const;

export interface UpdateView {
  /** The current step, shown with the spinner. */
  status: string;
  /** The steps done, in the order they were added. */
  steps: readonly string[];
  /** Whether the download has started, so there is something to measure. */
  downloading: boolean;
  received: number;
  /** The declared size, or null when the server gave none. */
  total: number | null;
  /** Set when the update cannot go on: one line saying what failed. */
  failure: string | null;
}

export const FOUND_VIEW: UpdateView = {
  status: UPDATE_TEXTS.found,
  steps: [],
  downloading: false,
  received: 0,
  total: null,
  failure: null,
};

// The host's reasons are technical English; the screen names the kind of
// trouble in words a user can act on, and the console keeps the details.
const REASONS: readonly [RegExp, (match: RegExpMatchArray) => string][] = [
  [/status:?\s*(\d{3})/i, (m) => `сервер обновлений ответил ошибкой ${m[1]}`],
  // Before the rest: these carry an address, which may hold any word.
  [/sending request|reading|timed out|cancelled|connect/i, () => 'нет связи с сервером обновлений'],
  [/signature|key id|public key/i, () => 'файл обновления не прошёл проверку подписи'],
  [/larger than/i, () => 'файл обновления слишком большой'],
  [/archive|executable|platform/i, () => 'файл обновления не подходит для этой системы'],
  [
    /could not (create|write|open|read)|temporary directory|disk|space/i,
    () => 'не удалось записать файл на диск',
  ],
  [/closing/i, () => 'приложение закрывается'],
];

/** The reason of a failed update in Russian, for the one line the screen shows. */
export function failureReason(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  for (const [pattern, reason] of REASONS) {
    const match = text.match(pattern);
    if (match) return reason(match);
  }
  return 'непредвиденная ошибка';
}

/** The line shown when the download or the installation has failed. */
export function failureLine(view: UpdateView, error: unknown): string {
  const installing = view.status === UPDATE_TEXTS.installing;
  return `${installing ? 'Не удалось установить обновление' : 'Не удалось загрузить обновление'}: ${failureReason(error)}`;
}

export const RESTART_FAILED_LINE =
  'Обновление установлено, но перезапустить приложение не удалось: откройте его заново';

/** The view after one download event; the rows keep their identity when an event leaves them as they were. */
export function applyDownloadEvent(view: UpdateView, event: DownloadEvent): UpdateView {
  switch (event.event) {
    case 'Started': {
      const length = event.data?.contentLength;
      console.log(`started downloading ${length} bytes`);
      return {
        ...view,
        status: UPDATE_TEXTS.downloading,
        steps: [...view.steps, UPDATE_TEXTS.found],
        downloading: true,
        total: typeof length === 'number' ? length : null,
      };
    }
    case 'Progress': {
      const chunk = Number(event.data?.chunkLength) || 0;
      // The download row stands once, last.
      const steps =
        view.steps.at(-1) === UPDATE_TEXTS.downloading
          ? view.steps
          : [...view.steps.filter((s) => s !== UPDATE_TEXTS.downloading), UPDATE_TEXTS.downloading];
      return { ...view, status: UPDATE_TEXTS.downloaded, steps, received: view.received + chunk };
    }
    case 'Finished':
      return { ...view, status: UPDATE_TEXTS.installing, steps: [...view.steps, UPDATE_TEXTS.downloaded] };
    default:
      return view;
  }
}

/** Progress alone redraws the screen at most this often; any change of the rows shows at once. */
export const PROGRESS_REDRAW_MS = 250;

export interface UpdateHost {
  downloadAndInstall: (rid: number, onEvent: (event: DownloadEvent) => void) => Promise<void>;
  restart: () => Promise<unknown>;
}

const realHost: UpdateHost = { downloadAndInstall: downloadAndInstallUpdate, restart: restartApp };

export interface UpdateFlow {
  getView: () => UpdateView;
  subscribe: (onChange: () => void) => () => void;
  /** Downloads and installs, then asks for a restart; a failure is logged and ends the view with its line. */
  run: () => Promise<void>;
  stop: () => void;
}

export function createUpdateFlow(rid: number, host: UpdateHost = realHost): UpdateFlow {
  let latest = FOUND_VIEW;
  let shown = FOUND_VIEW;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const listeners = new Set<() => void>();

  const publish = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (shown === latest) return;
    shown = latest;
    for (const listener of listeners) listener();
  };

  const onEvent = (event: DownloadEvent) => {
    const before = latest;
    latest = applyDownloadEvent(latest, event);
    if (latest.status !== before.status || latest.steps !== before.steps) publish();
    else if (timer === null) timer = setTimeout(publish, PROGRESS_REDRAW_MS);
  };

  return {
    getView: () => shown,
    subscribe(onChange) {
      listeners.add(onChange);
      return () => listeners.delete(onChange);
    },
    async run() {
      try {
        await host.downloadAndInstall(rid, onEvent);
      } catch (error) {
        console.error('update failed:', describeError(error));
        latest = { ...latest, failure: failureLine(latest, error) };
        publish();
        return;
      }
      publish();
      // Reached only where installing leaves this process running.
      try {
        await host.restart();
      } catch (error) {
        console.error('restart failed:', describeError(error));
        latest = { ...latest, failure: RESTART_FAILED_LINE };
        publish();
      }
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
