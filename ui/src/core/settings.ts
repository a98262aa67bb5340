// Addresses of the service. Compiled-in defaults; the host may override any
// of them (window.__KINORA_SETTINGS__ holds only the overridden keys).

const defaults = {
  KINORA_API_URL: 'https://api.kinora.example/',
  KINORA_EVENTS_URL: 'https://events.kinora.example',
  KINORA_MEDIA_URL: 'https://media.kinora.example',
  KINORA_SITE_URL: 'https://kinora.example',
  KINORA_SHORT_SITE_URL: 'https://knra.kinora.example',
  KINORA_CORS_PROXY_URL: 'https://proxy.kinora.example/',
};

type SettingName = keyof typeof defaults;

function raw(name: SettingName): string {
  const overrides = typeof window !== 'undefined' ? window.__KINORA_SETTINGS__ : undefined;
  const value = overrides?.[name];
  return typeof value === 'string' && value !== '' ? value : defaults[name];
}

const withSlash = (url: string) => (url.endsWith('/') ? url : url + '/');
const withoutSlash = (url: string) => url.replace(/\/+$/, '');

// Read on each call so tests (and a host that sets the global late) see the
// current value. Paths are appended to these as the callers need them.
export const settings = {
  /** API base, ending in "/": paths are relative to it. */
  get apiUrl() {
    return withSlash(raw('KINORA_API_URL'));
  },
  /** Events host, no trailing "/". */
  get eventsUrl() {
    return withoutSlash(raw('KINORA_EVENTS_URL'));
  },
  /** Media host, no trailing "/". */
  get mediaUrl() {
    return withoutSlash(raw('KINORA_MEDIA_URL'));
  },
  /** Public web site, no trailing "/". */
  get siteUrl() {
    return withoutSlash(raw('KINORA_SITE_URL'));
  },
  /** Short-link site, no trailing "/". */
  get shortSiteUrl() {
    return withoutSlash(raw('KINORA_SHORT_SITE_URL'));
  },
  /** CORS proxy prefix, as configured. */
  get corsProxyUrl() {
    return raw('KINORA_CORS_PROXY_URL');
  },
};
