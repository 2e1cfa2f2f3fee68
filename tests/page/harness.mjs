// Drives the embedded page in Debian's Chromium with a fake of the program's bridge.
import { readFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const pagePath = join(here, '..', '..', 'web', 'page.html');
export const outDir = join(here, 'out');
export const PLACEHOLDER = '__PRAVEL_NONCE__';
export const NONCE = 'a3f1'.repeat(16);
export const pageSource = readFileSync(pagePath, 'utf8');
// The one list of message codes and text keys (tests/texts.json), which the C++ tests read too.
export const textList = JSON.parse(readFileSync(join(here, '..', 'texts.json'), 'utf8'));
// Every key the page's text table must hold.
export const textKeys = [...new Set([
  ...textList.page_keys,
  ...Object.values(textList.codes).map((c) => c.page).filter((k) => k !== undefined),
  ...Object.values(textList.without_code),
])];
export const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The page is served from a routed address: nothing leaves the browser.
const PAGE_URL = 'http://127.0.0.1:9/page.html';
// A fixed instant in the test time zone, so clock-dependent texts are stable.
export const T0 = Date.parse('2025-03-07T14:00:00+01:00');

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--headless'],
  });
}

// Runs in the page before its own script. Each bound function checks its
// argument count like the real bridge does and records every call.
function installFake(cfg) {
  const arity = {
    pravelReady: 1, pravelSubmit: 2, pravelCancel: 1, pravelStop: 1,
    pravelRetry: 1, pravelClose: 1, pravelPerm: 1, pravelOpenPane: 2, pravelReopen: 1,
  };
  const fake = { calls: [], rejected: [], perm: cfg.perm, ready: cfg.ready, holdPerm: false, heldPerm: [] };
  window.__fake = fake;
  if (!cfg.bridge) return;
  for (const name of Object.keys(arity)) {
    if (name === 'pravelPerm' && cfg.perm === undefined) continue;
    window[name] = (...args) => {
      if (args.length !== arity[name]) {
        fake.rejected.push({ name, args });
        return Promise.reject(new Error('wrong number of arguments'));
      }
      fake.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === 'pravelReady') {
        if (cfg.readyRejects) return Promise.reject(new Error('refused'));
        return Promise.resolve(cfg.readyAsText ? JSON.stringify(fake.ready) : fake.ready);
      }
      if (name === 'pravelPerm') {
        if (fake.holdPerm) return new Promise((resolve) => fake.heldPerm.push(() => resolve(fake.perm)));
        return Promise.resolve(fake.perm);
      }
      return Promise.resolve(null);
    };
  }
}

// Opens the page in a fresh context. Options:
//   bridge (default true): install the fake bridge functions at all
//   ready: the view pravelReady answers (default null); readyRejects; readyAsText
//   perm: the permission record pravelPerm answers (absent: no pravelPerm function)
//   reducedMotion: 'reduce' or 'no-preference'
//   source: the page text to load (default: page.html with a test nonce)
export async function openPage(browser, opts = {}) {
  const ctx = await browser.newContext({
    viewport: { width: 440, height: 660 }, timezoneId: 'Europe/Rome', locale: 'it-IT',
    reducedMotion: opts.reducedMotion ?? 'no-preference',
  });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  const source = opts.source ?? pageSource.replace(PLACEHOLDER, NONCE);
  await page.route(PAGE_URL, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: source }));
  await page.clock.install({ time: T0 });
  await page.addInitScript(installFake, {
    bridge: opts.bridge ?? true, ready: opts.ready ?? null, perm: opts.perm,
    readyRejects: !!opts.readyRejects, readyAsText: !!opts.readyAsText,
  });
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => typeof window.pravelRender === 'function');
  // Time stands still from here on; tests move it with page.clock.runFor.
  await page.clock.pauseAt(T0 + 60_000);
  return new Handle(ctx, page, errors);
}

export class Handle {
  constructor(ctx, page, errors) { this.ctx = ctx; this.page = page; this.errors = errors; }
  async close() { await this.ctx.close(); }
  // Pushes a view the way the program does.
  async push(view) { await this.page.evaluate((v) => window.pravelRender(v), view); }
  async calls(name) {
    const all = await this.page.evaluate(() => window.__fake.calls);
    return name ? all.filter((c) => c.name === name) : all;
  }
  async rejectedCalls() { return this.page.evaluate(() => window.__fake.rejected); }
  async setPerm(p) { await this.page.evaluate((r) => { window.__fake.perm = r; }, p); }
  // From holdPerm() on, pravelPerm answers only when releasePerm() is called.
  async holdPerm() { await this.page.evaluate(() => { window.__fake.holdPerm = true; }); }
  async releasePerm() {
    await this.page.evaluate(() => { const f = window.__fake; f.holdPerm = false; f.heldPerm.splice(0).forEach((r) => r()); });
    await this.settle();
  }
  // Names of the visible screens (exactly one when the page is sound).
  async screens() {
    return this.page.evaluate(() => Array.from(document.querySelectorAll('section[data-v]'))
      .filter((s) => !s.hidden && s.getClientRects().length > 0).map((s) => s.dataset.v));
  }
  async text(selector) { return (await this.page.locator(selector).textContent()) ?? ''; }
  async visible(selector) { return this.page.locator(selector).isVisible(); }
  // Visible text of the shown screen, white space collapsed.
  async screenText() {
    return this.page.evaluate(() => {
      const s = Array.from(document.querySelectorAll('section[data-v]')).find((x) => !x.hidden);
      return s ? s.innerText.replace(/\s+/g, ' ').trim() : '';
    });
  }
  async focused() {
    return this.page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return '';
      return a.id || a.dataset.act || a.getAttribute('type') || a.tagName.toLowerCase();
    });
  }
  async fillForm(values) {
    for (const [k, v] of Object.entries(values)) {
      // Set programmatically so that lengths beyond the control's limit reach the script.
      await this.page.evaluate(([key, val]) => { document.getElementById('form').elements[key].value = val; }, [k, v]);
    }
  }
  async submit() {
    await this.page.click('#form button[type=submit]');
    await this.settle();
  }
  // Lets pending promise callbacks of the page run.
  async settle() {
    await this.page.evaluate(async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); });
  }
  async screenshot(name) {
    mkdirSync(outDir, { recursive: true });
    await this.page.screenshot({ path: join(outDir, `${name}.png`) });
  }
  // axe waits on timers of its own, so time flows again from here on.
  async axe() {
    await this.page.clock.resume();
    await this.page.evaluate(axeSource);
    return this.page.evaluate(async () => {
      const r = await window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
      });
      return r.violations.map((v) => `${v.id}: ${v.help} [${v.nodes.map((n) => n.target.join(' ')).join(', ')}]`);
    });
  }
}
