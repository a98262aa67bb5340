import type {
  AxiosInstance,
  AxiosRequestConfig,
  AxiosStatic,
  InternalAxiosRequestConfig,
  Method,
} from 'axios';
import { settings } from './settings';
import {
  currentSession,
  readToken,
  signedOutSince,
  TOKEN_LIFETIME,
  writeToken,
  writeTokenPair,
} from './session';
import type { TokenPair } from './records';
import { describeError } from './errors';

declare module 'axios' {
  interface AxiosRequestConfig {
    /** An access token to send instead of the stored session's. */
    kinoraBearer?: string;
  }
}

/** A failed API request: `status` is absent for a network failure. */
export class ApiError extends Error {
  readonly status?: number;
  readonly body?: unknown;

  constructor(message: string, status?: number, body?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

// Logged by text only: axios errors carry the request, and with it tokens.

interface Client {
  axios: AxiosStatic;
  http: AxiosInstance;
}

// A chunk of its own, asked for by the first request: a start shows its
// first screen from the cache files and needs none. A chunk that failed to
// load is asked for again by the next request.
let client: Promise<Client> | null = null;
function loadClient(): Promise<Client> {
  client ??= import('axios').then(
    ({ default: axios }) => {
      const http = axios.create();
      http.interceptors.request.use((config) => {
        config.baseURL = settings.apiUrl;
        return prepareRequest(config);
      });
      return { axios, http };
    },
    (error: unknown) => {
      client = null;
      throw error;
    },
  );
  return client;
}

/**
 * A renewal call, made directly: not through the client's instance, so the request hook does
 * not run for it, and without "Authorization". Counts only 200 and 201.
 */
async function renewalCall(path: string, refreshToken: string): Promise<TokenPair | null> {
  const { axios } = await loadClient();
  const response = await axios.post<string>(
    settings.apiUrl + path,
    { refreshToken },
    {
      headers: { 'Content-Type': 'application/json' },
      responseType: 'text',
      transformResponse: [(data) => data],
      validateStatus: () => true,
    },
  );
  if (response.status !== 200 && response.status !== 201) {
    console.error(`${path}: status ${response.status}`);
    return null;
  }
  const body: unknown = JSON.parse(response.data);
  return body !== null && typeof body === 'object' ? (body as TokenPair) : null;
}

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** Runs before every request: attaches the access token, renewing it when due. */
export async function prepareRequest(
  config: InternalAxiosRequestConfig,
): Promise<InternalAxiosRequestConfig> {
  const bearer = (token: string) => config.headers.set('Authorization', `Bearer ${token}`);
  if (config.kinoraBearer !== undefined) {
    // Tokens that are not the session's: neither read nor renewed here.
    bearer(config.kinoraBearer);
    return config;
  }
  // A renewal answered after a sign-out must not sign the user in again.
  const session = currentSession();
  let access: string | null = null;
  let refresh: string | null = null;
  let refreshTime: string | null = null;
  try {
    [access, refresh, refreshTime] = await Promise.all([
      readToken('access'),
      readToken('refresh'),
      readToken('refreshTime'),
    ]);
    if (access) bearer(access);
  } catch (error) {
    console.error('token read failed:', describeError(error));
    return config;
  }
  // Both renewals are decided on the values read above.
  if (refresh && !refreshTime) {
    try {
      const pair = await renewalCall('users/auth/refresh', refresh);
      if (pair && filled(pair.accessToken) && filled(pair.refreshToken)) {
        await writeTokenPair(pair.accessToken, pair.refreshToken, session);
        bearer(pair.accessToken);
      }
    } catch (error) {
      // A rotation that broke (network, unreadable answer) ends the
      // preparation; a refused one only stores nothing.
      console.error('token rotation failed:', describeError(error));
      return config;
    }
  }
  if (refresh && !access) {
    try {
      const pair = await renewalCall('users/auth/access', refresh);
      if (pair && filled(pair.accessToken)) {
        await writeToken('access', pair.accessToken, TOKEN_LIFETIME.access, session);
        bearer(pair.accessToken);
      }
    } catch (error) {
      console.error('access renewal failed:', describeError(error));
    }
  }
  return config;
}

export interface ApiRequest {
  method?: Method;
  /** Relative to the API base, no leading "/"; inserted values percent-encoded. */
  path: string;
  /** A record is sent as JSON, a FormData as multipart. */
  body?: unknown;
  headers?: Record<string, string>;
  /**
   * Sends this access token instead of the stored session's, with no renewal:
   * for asking about tokens that are not stored (a sign-in link's).
   */
  bearer?: string;
}

async function request<T = unknown>({ method = 'GET', path, body, headers, bearer }: ApiRequest): Promise<T> {
  const config: AxiosRequestConfig = { method, url: path, data: body, headers, kinoraBearer: bearer };
  // An answer to a request begun before a sign-out belongs to the account
  // that left: whatever its caller would store (user, caches) is dropped by
  // failing it, without a status, as if the answer never came.
  const session = currentSession();
  const dropIfSignedOut = () => {
    if (signedOutSince(session)) throw new ApiError('signed out while the request was under way');
  };
  let loaded: Client;
  try {
    loaded = await loadClient();
  } catch (error) {
    throw new ApiError(`the request client did not load: ${describeError(error)}`);
  }
  try {
    const response = await loaded.http.request<T>(config);
    dropIfSignedOut();
    return response.data;
  } catch (error) {
    dropIfSignedOut();
    if (loaded.axios.isAxiosError(error)) {
      throw new ApiError(error.message, error.response?.status, error.response?.data);
    }
    throw new ApiError(describeError(error));
  }
}

/** The one client of the REST API. Answers: parsed JSON, or the text. */
export const api = {
  request,
  get: <T = unknown>(path: string, headers?: Record<string, string>) => request<T>({ path, headers }),
  post: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
    request<T>({ method: 'POST', path, body, headers }),
  put: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
    request<T>({ method: 'PUT', path, body, headers }),
  delete: <T = unknown>(path: string, headers?: Record<string, string>) =>
    request<T>({ method: 'DELETE', path, headers }),
};
