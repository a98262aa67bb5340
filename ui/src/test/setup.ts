import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// CI runs this suite on two shared cores, often loaded: there a first render
// and a mocked answer can take a few seconds. waitFor and findBy* poll for the
// real state; their deadline only bounds a state that never comes, so it is
// set for that machine rather than the library's 1 s.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
  for (const part of document.cookie.split(';')) {
    const name = part.split('=')[0].trim();
    if (name) document.cookie = `${name}=; max-age=0`;
  }
});
