import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// A wait for the page (waitFor, findBy…) ends as soon as what it waits for is there; its limit is
// only a backstop, and Testing Library's 1 s is less than a render can take on a busy machine.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => cleanup());
