// The test list and the wrapper that gives each test a fresh page.
import { openPage } from './harness.mjs';

export const tests = [];

// test(name, opts, fn): fn(h) gets a Handle on a freshly opened page; the test
// also fails when the page threw or logged an error while it ran.
export function test(name, opts, fn) {
  if (typeof opts === 'function') { fn = opts; opts = {}; }
  tests.push({
    name,
    fn: async (browser) => {
      const h = await openPage(browser, opts);
      try {
        await fn(h);
        if (h.errors.length > 0) throw new Error(h.errors.join('\n'));
        const rejected = await h.rejectedCalls();
        if (rejected.length > 0) throw new Error(`bridge calls with a wrong argument count: ${JSON.stringify(rejected)}`);
      } finally {
        await h.close();
      }
    },
  });
}
