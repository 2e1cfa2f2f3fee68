// Start-up, the document's settings, the helpers and the page's defences.
import assert from 'node:assert/strict';
import { test } from './suite.mjs';
import { NONCE, PLACEHOLDER, pageSource, textKeys } from './harness.mjs';

const waitView = { screen: 'wait', code: 'Q9', office_open: true };

// What pravelReady answers, and the screen the page starts on.
const starts = [
  { name: 'a view', opts: { ready: waitView }, screen: 'wait' },
  { name: 'a view as JSON text', opts: { ready: waitView, readyAsText: true }, screen: 'wait' },
  { name: 'null', opts: { ready: null }, screen: 'form' },
  { name: 'a rejection', opts: { readyRejects: true }, screen: 'form' },
  { name: 'no bridge at all', opts: { bridge: false }, screen: 'form' },
  { name: 'the empty view of a refused nonce', opts: { ready: { screen: '', office_open: false } }, screen: 'form' },
];

for (const s of starts) {
  test(`start: pravelReady answering ${s.name} starts on ${s.screen}`, s.opts, async (h) => {
    assert.deepEqual(await h.screens(), [s.screen]);
    assert.equal(await h.page.title(), 'Morvik Pravel');
    assert.equal(await h.text('#t-app'), 'Pravel');
    const expected = s.opts.bridge === false ? [] : [{ name: 'pravelReady', args: [NONCE] }];
    assert.deepEqual(await h.calls('pravelReady'), expected);
  });
}

test('start: with no bridge the form still works and sends nowhere', { bridge: false }, async (h) => {
  await h.fillForm({ name: 'Mario Rossi', company: 'Acme', contact: '12345', problem: '' });
  await h.submit();
  assert.deepEqual(await h.screens(), ['form']);
});

test('the page text holds the nonce placeholder exactly once, inside the script', async () => {
  assert.equal(pageSource.split(PLACEHOLDER).length - 1, 1);
  const scriptStart = pageSource.indexOf('<script>');
  assert.ok(scriptStart > 0 && pageSource.indexOf(PLACEHOLDER) > scriptStart);
});

test('the document: language, character set, viewport and content security policy', async (h) => {
  const head = await h.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]')?.content,
    csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
  }));
  assert.deepEqual(head, {
    lang: 'it', charset: 'UTF-8', viewport: 'width=device-width, initial-scale=1',
    csp: "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:",
  });
});

test('the content security policy stops requests and foreign images, and allows data images', async (h) => {
  const outcome = await h.page.evaluate(async () => {
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective));
    let fetched = 'sent';
    try { await fetch('http://127.0.0.1:9/leak'); } catch (e) { fetched = 'refused'; }
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = src;
    });
    const remote = await load('http://127.0.0.1:9/pixel.png');
    const data = await load('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');
    await new Promise((r) => queueMicrotask(r));
    return { fetched, remote, data, blocked };
  });
  assert.equal(outcome.fetched, 'refused');
  assert.equal(outcome.remote, 'refused');
  assert.equal(outcome.data, 'loaded');
  assert.ok(outcome.blocked.includes('connect-src') && outcome.blocked.includes('img-src'), JSON.stringify(outcome.blocked));
  // The refusals are logged as errors by the browser; they are what this test wants.
  h.errors.length = 0;
});

test('the text table holds the listed keys, and every text the markup names exists and is shown', async (h) => {
  const found = await h.page.evaluate(() => ({
    keys: Object.keys(T),
    empty: Object.entries(T).filter(([, v]) => typeof v !== 'string' || v === '').map(([k]) => k),
    missing: Array.from(document.querySelectorAll('[data-t]')).map((e) => e.dataset.t).filter((k) => !Object.hasOwn(T, k)),
    blank: Array.from(document.querySelectorAll('[data-t]')).filter((e) => e.textContent === '').map((e) => e.dataset.t),
    // A sentence naming the request code needs its form for a view without one.
    noCodeless: Object.keys(T).filter((k) => T[k].includes('{code}') && !Object.hasOwn(T, k + '_nocode')),
  }));
  assert.deepEqual(textKeys.filter((k) => !found.keys.includes(k)), [], 'listed in tests/texts.json, missing from the page');
  assert.deepEqual(found.keys.filter((k) => !textKeys.includes(k)), [], 'in the page, missing from tests/texts.json');
  assert.deepEqual(found.empty, []);
  assert.deepEqual(found.missing, []);
  assert.deepEqual(found.blank, []);
  assert.deepEqual(found.noCodeless, []);
});

test('texts that differ from the text mode read as the page wants them', async (h) => {
  const texts = await h.page.evaluate(() => T);
  const expected = {
    form_lead: 'Un tecnico Morvik riceverà la richiesta e si collegherà a questo computer.',
    f_name: 'Nome e cognome', f_company: 'Azienda', f_contact: 'Telefono o email', f_problem: 'Di cosa hai bisogno?',
    f_contact_hint: 'Ti richiamiamo qui se la connessione non parte.',
    invalid: 'Controlla i campi evidenziati.',
    e_rate_limited: 'Troppe richieste, riprova più tardi oppure chiamaci.',
    e_queue_full: 'In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci.',
    e_server_error: 'Il servizio Morvik non ha risposto correttamente. Riprova tra poco.',
    e_unauthorized: 'La richiesta non è più valida. Aprine una nuova.',
    e_failed: 'La sessione è stata chiusa per un errore. Aprine una nuova.',
    e_rustdesk_already_running: 'RustDesk è già aperto su questo computer. Chiudilo (anche dalla barra dei menu) e riprova.',
    e_unsupported_platform: 'Questo sistema non è ancora supportato da Morvik Pravel. Chiamaci e ti aiutiamo in altro modo.',
    e_relay_unreachable: 'Il server di collegamento Morvik non risponde. Controlla che la rete non blocchi la connessione e riprova.',
    e_console_unreachable: 'Il collegamento con Morvik si è interrotto: per sicurezza la sessione è stata chiusa e i file temporanei rimossi. Se serve, apri una nuova richiesta.',
    perm_lead: 'macOS chiede di autorizzare due funzioni prima che il tecnico possa vedere e usare lo schermo. Si fa una volta sola.',
    perm_note: "Attiva l'interruttore accanto a «Morvik Pravel» nelle Impostazioni di Sistema, poi torna qui. Il collegamento parte da questa app, quindi il permesso va a lei: non serve darlo ad altri programmi.",
  };
  for (const [k, v] of Object.entries(expected)) assert.equal(texts[k], v, k);
});

const mmssCases = [[0, '00:00'], [-5000, '00:00'], [999, '00:00'], [59_999, '00:59'], [61_000, '01:01'],
  [125 * 60_000, '125:00'], [NaN, '00:00']];
const minutesCases = [
  ['2025-03-07T10:00:00Z', '2025-03-07T10:00:15Z', '1 minuto'],
  ['2025-03-07T10:00:00Z', '2025-03-07T10:00:00Z', '1 minuto'],
  ['2025-03-07T10:00:00Z', '2025-03-07T10:01:29Z', '1 minuto'],
  ['2025-03-07T10:00:00Z', '2025-03-07T10:01:30Z', '2 minuti'],
  ['2025-03-07T11:00:00+01:00', '2025-03-07T10:45:00Z', '45 minuti'],
  ['2025-03-07T10:00:00Z', '2025-03-07T09:00:00Z', '1 minuto'],
];
const hhmmCases = [
  ['2025-03-07T14:05:09+01:00', '14:05'], ['2025-03-07T13:05:09Z', '14:05'], ['2025-07-01T06:30:00Z', '08:30'],
  ['', ''], ['domani', ''], [null, ''], [1741352709000, ''],
];

test('time helpers: mmss, minutes and hhmm in the computer\'s zone', async (h) => {
  const got = await h.page.evaluate(([m, n, t]) => ({
    mmss: m.map(([ms]) => mmss(ms === null ? NaN : ms)),
    minutes: n.map(([a, b]) => minutes(a, b)),
    hhmm: t.map(([x]) => hhmm(x)),
  }), [mmssCases.map(([a, b]) => [Number.isNaN(a) ? null : a, b]), minutesCases, hhmmCases]);
  assert.deepEqual(got.mmss, mmssCases.map((c) => c[1]));
  assert.deepEqual(got.minutes, minutesCases.map((c) => c[2]));
  assert.deepEqual(got.hhmm, hhmmCases.map((c) => c[1]));
});

test('dropping a file or a link on the window does nothing', async (h) => {
  const before = h.page.url();
  const prevented = await h.page.evaluate(() => ['dragover', 'drop'].map((type) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', 'http://127.0.0.1:9/elsewhere');
    dt.items.add(new File(['x'], 'evil.html', { type: 'text/html' }));
    const target = document.querySelector('#f-name');
    const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(prevented, [true, true]);
  assert.equal(h.page.url(), before);
  assert.deepEqual(await h.screens(), ['form']);
});

const motion = [
  { mode: 'no-preference', dot: 'pulse', spinner: 'spin', dotSecs: '1.6s', spinSecs: '1s' },
  { mode: 'reduce', dot: 'none', spinner: 'none' },
];
for (const m of motion) {
  test(`motion: with "${m.mode}" the pulse and spinner ${m.dot === 'none' ? 'stand still' : 'move'}`, { reducedMotion: m.mode }, async (h) => {
    await h.push({ screen: 'sending', office_open: false });
    const anim = (sel) => h.page.$eval(sel, (e) => ({ name: getComputedStyle(e).animationName, secs: getComputedStyle(e).animationDuration }));
    const spinner = await anim('section[data-v=sending] .spinner');
    await h.push({ screen: 'wait', code: 'A', office_open: true });
    const dot = await anim('section[data-v=wait] .dot');
    assert.equal(dot.name, m.dot);
    assert.equal(spinner.name, m.spinner);
    if (m.dotSecs) {
      assert.equal(dot.secs, m.dotSecs);
      assert.equal(spinner.secs, m.spinSecs);
    }
  });
}

test('text can be selected only in the fields and the large code', async (h) => {
  await h.push({ screen: 'wait', code: 'K7Q-42', office_open: true });
  const sel = await h.page.evaluate(() => ['h1#h-wait', 'section[data-v=wait] .code', '#f-name', '#f-problem', 'button[data-act=cancel]']
    .map((s) => getComputedStyle(document.querySelector(s)).userSelect));
  assert.deepEqual(sel, ['none', 'text', 'text', 'text', 'none']);
});

test('the logo is an inline vector symbol drawn 80 by 14 in a light fill', async (h) => {
  const logo = await h.page.evaluate(() => {
    const sym = document.getElementById('morvik-logo');
    const use = document.querySelector('header use');
    const svg = use.closest('svg');
    const box = svg.getBoundingClientRect();
    return { tag: sym.tagName, href: use.getAttribute('href'), w: box.width, h: box.height, fill: getComputedStyle(svg).fill };
  });
  assert.deepEqual(logo, { tag: 'symbol', href: '#morvik-logo', w: 80, h: 14, fill: 'rgb(238, 240, 243)' });
});
