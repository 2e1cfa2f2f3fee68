// Runs the page tests in Debian's Chromium and closes with "N passed, M failed".
// Usage: node run.mjs [part of a test name]
import { launch } from './harness.mjs';
import { tests } from './suite.mjs';
import './screens.test.mjs';
import './form.test.mjs';
import './perm.test.mjs';
import './page.test.mjs';
import './a11y.test.mjs';

const LIMIT_MS = 60_000;  // per test; a test that hangs fails instead of stalling the run
const WORKERS = 3;        // pages are independent; waiting on the browser overlaps

const only = process.argv[2];
const chosen = tests.filter((t) => !only || t.name.includes(only));
const browser = await launch();
let passed = 0;
let failed = 0;

async function runOne(t) {
  const began = Date.now();
  let timer;
  try {
    const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${LIMIT_MS} ms`)), LIMIT_MS); });
    await Promise.race([t.fn(browser), limit]);
    passed++;
    console.log(`ok   ${t.name} (${Date.now() - began} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${t.name}\n     ${String((e && e.stack) || e).split('\n').slice(0, 8).join('\n     ')}`);
  } finally {
    clearTimeout(timer);
  }
}

let next = 0;
await Promise.all(Array.from({ length: WORKERS }, async () => {
  while (next < chosen.length) await runOne(chosen[next++]);
}));
await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
