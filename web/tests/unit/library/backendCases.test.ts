// The shared table of library cases on the desktop backend (fake host over a temporary folder).
// The same table runs in Chromium on the browser's backend (tests/pages/library.test.ts).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryCases } from '../../support/libraryCases';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';

// Real file work through the fake host; a loaded CI machine needs room.
vi.setConfig({ testTimeout: 30_000 });

let t: TestLibrary;
beforeEach(() => {
  t = testLibrary();
});
afterEach(() => t.dispose());

describe('library cases on the host backend', () => {
  for (const c of libraryCases) {
    it(c.name, async () => {
      expect(await c.run(t.api)).toEqual(c.expected);
    });
  }
});
