// Runs the page tests in Debian's Chromium and closes with "N passed, M failed".
import { launch } from './harness.mjs';
import { tests } from './suite.mjs';
import './screens.test.mjs';
import './form.test.mjs';
import './perm.test.mjs';
import './page.test.mjs';
import './a11y.test.mjs';

const only = process.argv[2];
const browser = await launch();
let passed = 0;
let failed = 0;
for (const t of tests) {
  if (only && !t.name.includes(only)) continue;
  const began = Date.now();
  try {
    let timer;
    const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timed out after 20 s')), 20_000); });
    await Promise.race([t.fn(browser), limit]).finally(() => clearTimeout(timer));
    passed++;
    console.log(`ok   ${t.name} (${Date.now() - began} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${t.name}\n     ${String(e && e.stack || e).split('\n').slice(0, 6).join('\n     ')}`);
  }
}
await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
