import { describe, expect, it, vi } from 'vitest';
import { setPage, setPageProps, type PageName, type PageProps } from '../core/store';
import { createAppStore } from './store';
import { routeDeepLink } from './deepLinks';

function route(payload: unknown) {
  const store = createAppStore();
  const dispatched: unknown[] = [];
  const dispatch = ((action: unknown) => {
    dispatched.push(action);
    return store.dispatch(action as never);
  }) as typeof store.dispatch;
  const signIn = vi.fn();
  routeDeepLink(payload, { dispatch, signIn });
  return { dispatched, signIn };
}

const opens = (props: PageProps, page: PageName) => [setPageProps(props), setPage(page)];

describe('deep-link routing', () => {
  it.each([
    {
      name: 'sign-in link',
      payload: ['knra://auth?access=A&refresh=R'],
      signIn: ['A', 'R'],
      actions: [],
    },
    {
      name: 'a link with both "auth" and "anime" is a sign-in link only',
      payload: 'knra://auth/anime?id=5&access=A',
      signIn: ['A', ''],
      actions: [],
    },
    {
      name: 'profile',
      payload: ['knra://profile?username=demo'],
      signIn: null,
      actions: opens({ username: 'demo' }, 'profile'),
    },
    {
      name: 'profile without a user name',
      payload: ['knra://profile'],
      signIn: null,
      actions: opens({ username: '' }, 'profile'),
    },
    {
      name: 'anime id as a number',
      payload: ['knra://anime?id=42'],
      signIn: null,
      actions: opens({ id: 42 }, 'anime'),
    },
    { name: 'anime without id', payload: ['knra://anime'], signIn: null, actions: opens({ id: 0 }, 'anime') },
    {
      name: 'anime with an id that is no number',
      payload: ['knra://anime?id=x'],
      signIn: null,
      actions: opens({ id: 0 }, 'anime'),
    },
    {
      name: 'only the first URL of a list counts',
      payload: ['knra://anime?id=1', 'knra://profile'],
      signIn: null,
      actions: opens({ id: 1 }, 'anime'),
    },
    {
      name: 'a plain URL text',
      payload: 'knra://profile?username=x',
      signIn: null,
      actions: opens({ username: 'x' }, 'profile'),
    },
    { name: 'an unknown link does nothing', payload: ['knra://elsewhere?id=1'], signIn: null, actions: [] },
  ])('$name', ({ payload, signIn, actions }) => {
    const result = route(payload);
    expect(result.dispatched).toEqual(actions);
    if (signIn) expect(result.signIn).toHaveBeenCalledWith(...signIn);
    else expect(result.signIn).not.toHaveBeenCalled();
  });

  it.each([{ payload: [] }, { payload: 'not a url with access=SECRET' }, { payload: null }])(
    'a payload that is no URL ($payload) is logged without its text',
    ({ payload }) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const result = route(payload);
      expect(result.dispatched).toEqual([]);
      expect(result.signIn).not.toHaveBeenCalled();
      expect(error).toHaveBeenCalledTimes(1);
      expect(JSON.stringify(error.mock.calls)).not.toContain('SECRET');
      error.mockRestore();
    },
  );
});
