// Screens drawn from the program's views.
import assert from 'node:assert/strict';
import { test } from './suite.mjs';
import { NONCE, T0, pageSource, textList } from './harness.mjs';

const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');

// One view per screen the program produces: what must be visible and where the focus lands.
const screenCases = [
  { view: { screen: 'form', office_open: false }, title: 'Richiedi assistenza', focus: 'f-name' },
  { view: { screen: 'sending', office_open: false }, title: 'Invio della richiesta…', focus: '' },
  { view: { screen: 'wait', code: 'K7Q-42', office_open: true }, title: 'Richiesta inviata',
    has: ['Se ti chiamiamo, comunica questo codice:', 'K7Q-42', 'In attesa del tecnico. Lascia aperta questa finestra.', 'Annulla richiesta'],
    focus: 'cancel' },
  { view: { screen: 'connecting', code: 'K7Q-42', technician: 'Giulia Verdi', office_open: false },
    title: 'Un tecnico ha preso in carico la richiesta',
    has: ['GV', 'Giulia Verdi', 'Tecnico Morvik', 'Preparo il collegamento sicuro…', 'Annulla richiesta'], focus: 'cancel' },
  { view: { screen: 'live', code: 'K7Q-42', technician: 'Giulia Verdi', office_open: false,
    started_at: '2025-03-07T12:58:55Z', expires_at: '2025-03-07T16:00:00+01:00' },
    title: 'Sessione attiva',
    has: ['GV', 'Giulia Verdi', 'Tecnico Morvik, collegato da 02:05',
      'Il tecnico vede il tuo schermo e può usare mouse e tastiera. Puoi interrompere in qualsiasi momento.',
      'Codice', 'K7Q-42', 'Termina da sola', '16:00', 'Termina assistenza'], focus: 'stop' },
  { view: { screen: 'end', code: 'K7Q-42', message: 'technician_closed', technician: 'Giulia Verdi',
    started_at: '2025-03-07T13:00:00Z', ended_at: '2025-03-07T13:42:20Z', office_open: false },
    title: 'Assistenza terminata',
    has: ['Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.',
      'Tecnico', 'Giulia Verdi', 'Durata', '42 minuti', 'Nuova richiesta', 'Chiudi'], focus: 'retry' },
  { view: { screen: 'none', code: 'K7Q-42', office_open: false }, title: 'Nessun tecnico disponibile ora',
    has: ['Siamo fuori orario o tutti i tecnici sono impegnati. La richiesta K7Q-42 resta registrata e ti ricontattiamo al recapito indicato.',
      'Riprova', 'Chiudi'], focus: 'retry' },
  { view: { screen: 'error', message: 'download_failed', code: 'K7Q-42', office_open: false },
    title: 'Qualcosa non ha funzionato',
    has: ['Non riesco a scaricare il programma di collegamento. Controlla la connessione e riprova.', 'Riprova', 'Chiudi'],
    focus: 'retry' },
];

test('every screen is drawn from its view, alone, with the focus on its main control', async (h) => {
  for (const c of screenCases) {
    // Start each case from a control outside the screen, as after a screen change.
    await h.push({ screen: 'sending' });
    await h.push(c.view);
    assert.deepEqual(await h.screens(), [c.view.screen], c.view.screen);
    const text = await h.screenText();
    assert.equal(await h.text(`section[data-v=${c.view.screen}] h1`), c.title, c.view.screen);
    for (const s of c.has ?? []) assert.ok(text.includes(s), `${c.view.screen}: ${JSON.stringify(s)} in ${JSON.stringify(text)}`);
    if (c.view.screen !== 'sending') assert.equal(await h.focused(), c.focus, `${c.view.screen}: focus`);
    assert.equal(await h.visible('#notice'), false, `${c.view.screen}: notice bar`);
    assert.ok((await h.text('#announce')).startsWith(c.title), `${c.view.screen}: announced`);
  }
});

test('a screen drawn again keeps the focus where the user put it', async (h) => {
  await h.push({ screen: 'form' });
  await h.page.focus('#f-contact');
  await h.push({ screen: 'form', message: 'invalid', fields: ['name'] });
  assert.equal(await h.focused(), 'f-contact');
});

const endCases = [
  { name: 'expired after the start', view: { message: 'expired', started_at: iso(T0 - 600_000), ended_at: iso(T0) },
    title: 'Assistenza terminata',
    body: 'La sessione ha raggiunto il tempo massimo ed è stata chiusa. I file temporanei sono stati rimossi.',
    duration: '10 minuti' },
  { name: 'cancelled before the start', view: { message: 'cancelled' },
    title: 'Richiesta annullata', body: 'Nessuno si è collegato e i file temporanei sono stati rimossi.' },
  { name: 'stopped after the start', view: { message: 'stopped_by_you', started_at: iso(T0 - 15_000), ended_at: iso(T0) },
    title: 'Assistenza terminata',
    body: 'Il collegamento è chiuso e i file temporanei sono stati rimossi. Puoi cancellare Morvik Pravel oppure tenerlo per la prossima volta.',
    duration: '1 minuto' },
  { name: 'closed by the user before the start', view: { message: 'closed_by_you' },
    title: 'Assistenza terminata', body: 'Nessuno si è collegato e i file temporanei sono stati rimossi.' },
  { name: 'cancelled message after the start', view: { message: 'cancelled', started_at: iso(T0 - 90_000), ended_at: iso(T0) },
    title: 'Assistenza terminata',
    body: 'Il collegamento è chiuso e i file temporanei sono stati rimossi. Puoi cancellare Morvik Pravel oppure tenerlo per la prossima volta.',
    duration: '2 minuti' },
];

test('the end screen chooses its title, text and duration block', async (h) => {
  for (const c of endCases) {
    await h.push({ screen: 'end', code: 'X1', technician: 'Anna', office_open: false, ...c.view });
    assert.equal(await h.text('#end-title'), c.title, c.name);
    assert.equal(await h.text('#end-text'), c.body, c.name);
    const block = h.page.locator('section[data-v=end] [data-show=started]');
    assert.equal(await block.isVisible(), c.duration !== undefined, `${c.name}: duration block`);
    if (c.duration !== undefined) {
      assert.equal(await block.locator('[data-bind=duration]').textContent(), c.duration, c.name);
      assert.equal(await block.locator('[data-bind=technician]').textContent(), 'Anna', c.name);
    }
  }
});

const errorCases = [
  { message: 'prepare_failed', code: 'R2D-2', text: 'Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice R2D-2.' },
  { message: 'internal_error', text: 'Il collegamento non è partito. Riprova, oppure chiamaci.' },
  { message: 'teardown_incomplete', text: "Un collegamento precedente non è stato chiuso del tutto, quindi non posso inviare una nuova richiesta. Riavvia il computer e apri di nuovo Morvik Pravel; se il problema si ripresenta, chiamaci." },
  { message: 'teardown_incomplete', code: 'R2D-2', text: 'Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer e comunica al tecnico il codice R2D-2.' },
  { message: 'network', text: 'Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova.' },
  { message: 'already_open', text: "Hai già una richiesta di assistenza aperta. Attendi il tecnico nella finestra in cui l'hai inviata, oppure chiamaci." },
  { message: 'foreign_ipc_dir', text: 'Un altro utente di questo computer occupa la cartella temporanea del collegamento, quindi per sicurezza il collegamento non parte. Chiedi a chi gestisce questo computer di riavviarlo, poi riprova.' },
  { message: 'unsafe_ipc_dir', text: 'Il sistema non è in uno stato sicuro per avviare il collegamento. Riavvia il computer e riprova.' },
  { message: 'rustdesk_exited', text: 'Il programma di collegamento si è chiuso. La sessione è terminata.' },
  { message: 'unsafe_install', text: 'Morvik Pravel è installato in un modo che permette ad altri di modificarlo: per sicurezza non posso continuare. Chiedi a chi gestisce questo computer di installarlo di nuovo.' },
];

test('the error screen shows the text of its code, or the generic one with the code', async (h) => {
  for (const c of errorCases) {
    await h.push({ screen: 'error', office_open: false, message: c.message, ...(c.code ? { code: c.code } : {}) });
    assert.deepEqual(await h.screens(), ['error']);
    assert.equal(await h.text('#error-text'), c.text, c.message);
  }
});

// Every listed code (tests/texts.json), with a sentence or with the generic
// one, one the page has never heard of, and none.
const everyCode = [...Object.keys(textList.codes), ...textList.generic, 'mystery', ''];

// Every screen, over every code, with each value a screen names (request
// code, technician, times) given, blank or missing: no visible text keeps a
// placeholder or an empty slot, and no box or row stands empty. The text
// mode's run of the same table is tests/app/slots_test.cpp.
test('no screen shows an empty slot, whatever value is missing', async (h) => {
  const found = await h.page.evaluate((codes) => {
    // `followed`: the text leads into the element after it, which is shown.
    const slot = (t, followed) => {
      for (const bad of ['{code}', '{}', '  ', ' .', ' ,', ' :', ' ;', '( ', ' )', '«»', 'codice .']) if (t.includes(bad)) return bad;
      if (/^\s|\s$/.test(t)) return 'a blank at an end';
      if (!followed && /(:|codice)$/.test(t)) return 'nothing after it';
      return '';
    };
    const problems = [];
    const code = 'K7Q-42';
    const technician = 'Giulia Verdi';
    for (const screen of ['form', 'wait', 'connecting', 'live', 'end', 'none', 'error']) {
      // The message matters only where a screen shows it (and as the notice).
      for (const message of ['error', 'end', 'form'].includes(screen) ? codes : ['', 'wayland']) {
        for (const c of [undefined, '', ' ', code]) {
          for (const tech of [undefined, '', '  ', technician]) {
            for (const flag of [false, true]) {
              const v = { screen, message, office_open: flag, offline: flag, notice: flag ? message : '' };
              if (c !== undefined) v.code = c;
              if (tech !== undefined) v.technician = tech;
              if (flag) Object.assign(v, { started_at: '2025-03-07T13:00:00Z', ended_at: '2025-03-07T13:42:20Z', expires_at: '2025-03-07T16:00:00+01:00' });
              window.pravelRender(v);
              const name = JSON.stringify(v);
              const sec = document.querySelector(`section[data-v="${screen}"]`);
              if (sec.hidden) { problems.push(`${name}: not shown`); continue; }
              for (const el of [document.getElementById('notice'), ...sec.querySelectorAll('h1, p, span, dt, dd, label, button, [data-bind]')]) {
                if (el.getClientRects().length === 0 || el.children.length > 0) continue;
                if (el.closest('[aria-hidden="true"], svg, input, textarea')) continue;
                const t = el.textContent;
                // A lead ending in a colon is followed by what it announces.
                const next = el.nextElementSibling;
                const announces = /:$/.test(t) && next && next.getClientRects().length > 0 && next.textContent.trim() !== '';
                const what = t === '' ? 'an empty box' : slot(t, announces);
                if (what !== '') problems.push(`${name}: ${what} in ${JSON.stringify(t)}`);
              }
              // A value that is there is shown where the screen has room for it.
              const shown = sec.innerText;
              if (c === code && ['wait', 'live', 'none'].includes(screen) && !shown.includes(code)) problems.push(`${name}: no code`);
              if (tech === technician && ['connecting', 'live'].includes(screen) && !shown.includes(technician)) problems.push(`${name}: no technician`);
              // The request code is named in full, or not at all.
              if (screen === 'error' && shown.includes('codice') && (c !== code || !shown.includes(`codice ${code}.`))) problems.push(`${name}: codice`);
            }
          }
        }
      }
    }
    return problems;
  }, everyCode);
  assert.deepEqual(found.slice(0, 20), []);
});

test('dollar sequences in the code are shown literally', async (h) => {
  for (const code of ['$&', 'A$&B', "$'$`$$1"]) {
    await h.push({ screen: 'none', code, office_open: false });
    assert.equal(await h.text('#none-text'),
      `Siamo fuori orario o tutti i tecnici sono impegnati. La richiesta ${code} resta registrata e ti ricontattiamo al recapito indicato.`);
    await h.push({ screen: 'error', code, message: 'id_unavailable', office_open: false });
    assert.equal(await h.text('#error-text'), `Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice ${code}.`);
  }
});

const waitNotes = [
  { name: 'office_open absent', view: { screen: 'wait', code: 'A' }, closed: false, offline: false },
  { name: 'office_open true', view: { screen: 'wait', code: 'A', office_open: true }, closed: false, offline: false },
  { name: 'office_open false', view: { screen: 'wait', code: 'A', office_open: false }, closed: true, offline: false },
  { name: 'offline', view: { screen: 'wait', code: 'A', office_open: true, offline: true }, closed: false, offline: true },
];

test('the wait screen shows the out-of-hours note only for office_open false, and the offline note', async (h) => {
  for (const c of waitNotes) {
    await h.push(c.view);
    const wait = 'section[data-v=wait]';
    assert.equal(await h.visible(`${wait} [data-show=closed]`), c.closed, c.name);
    assert.equal(await h.visible(`${wait} [data-show=offline]`), c.offline, c.name);
    if (c.closed) {
      assert.equal(await h.text(`${wait} [data-show=closed]`),
        'Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.');
    }
    if (c.offline) assert.equal(await h.text(`${wait} [data-show=offline]`), 'Collegamento con Morvik interrotto, sto riprovando…');
  }
});

test('the offline note follows the view on connecting and live', async (h) => {
  for (const screen of ['connecting', 'live']) {
    const note = `section[data-v=${screen}] [data-show=offline]`;
    await h.push({ screen, technician: 'Anna', started_at: iso(T0), office_open: false, offline: true });
    assert.equal(await h.visible(note), true, screen);
    await h.push({ screen, technician: 'Anna', started_at: iso(T0), office_open: false });
    assert.equal(await h.visible(note), false, screen);
  }
});

test('the live screen counts the time since the start every second and stops when it ends', async (h) => {
  const since = 'section[data-v=live] #since';
  await h.push({ screen: 'live', technician: 'Anna', started_at: iso(T0), expires_at: 'not a date', office_open: false });
  assert.equal(await h.text(since), 'Tecnico Morvik, collegato da 01:00');
  assert.equal(await h.text('section[data-v=live] [data-bind=ends]'), '');
  await h.page.clock.runFor(1000);
  assert.equal(await h.text(since), 'Tecnico Morvik, collegato da 01:01');
  // A pushed view while live (the offline warning) keeps one timer running.
  await h.push({ screen: 'live', technician: 'Anna', started_at: iso(T0), office_open: false, offline: true });
  await h.page.clock.runFor(2000);
  assert.equal(await h.text(since), 'Tecnico Morvik, collegato da 01:03');
  await h.push({ screen: 'end', message: 'stopped_by_you', started_at: iso(T0), ended_at: iso(T0 + 63_000), office_open: false });
  assert.equal(await h.page.evaluate(() => liveTimer), null);
  await h.page.clock.runFor(5000);
  assert.equal(await h.text(since), 'Tecnico Morvik, collegato da 01:03');
});

test('a view with an unknown screen changes only the notice bar', async (h) => {
  await h.push({ screen: 'wait', code: 'K1', office_open: false });
  await h.push({ screen: 'somewhere-else', notice: 'wayland', office_open: true });
  assert.deepEqual(await h.screens(), ['wait']);
  assert.equal(await h.visible('section[data-v=wait] [data-show=closed]'), true);
  assert.equal(await h.visible('#notice'), true);
  assert.equal(await h.text('#notice'),
    'Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso di sistema e potrebbe non poter usare mouse e tastiera. Se puoi, rientra scegliendo la sessione «X11» (o «Xorg»).');
  for (const odd of [{ office_open: true }, { screen: 42 }, { screen: 'constructor' }]) {
    await h.push(odd);
    assert.deepEqual(await h.screens(), ['wait'], JSON.stringify(odd));
  }
});

test('the notice bar shows on every screen and is empty for an unknown notice code', async (h) => {
  for (const screen of ['form', 'wait', 'live', 'end']) {
    await h.push({ screen, notice: 'wayland', office_open: false });
    assert.equal(await h.visible('#notice'), true, screen);
    assert.ok((await h.text('#notice')).startsWith('Stai usando una sessione Wayland'), screen);
  }
  await h.push({ screen: 'wait', notice: 'unheard_of', office_open: false });
  assert.equal(await h.text('#notice'), '');
  await h.push({ screen: 'wait', office_open: false });
  assert.equal(await h.visible('#notice'), false);
});

const initialsCases = [
  { technician: 'Giulia', initials: 'G' },
  { technician: 'anna maria rossi', initials: 'AM' },
  { technician: '  \u00a0luca\t  bianchi ', initials: 'LB' },
  { technician: 'Émile Zola', initials: 'ÉZ' },
  { technician: '𝒜lpha beta', initials: '𝒜B' },
  { technician: '', initials: 'M' },
  { technician: '   ', initials: 'M' },
];

test('the avatar shows up to two initials, or the brand initial for no name', async (h) => {
  for (const c of initialsCases) {
    for (const screen of ['connecting', 'live']) {
      await h.push({ screen, technician: c.technician, started_at: iso(T0), office_open: false });
      assert.equal(await h.text(`section[data-v=${screen}] [data-bind=initials]`), c.initials, `${screen} ${JSON.stringify(c.technician)}`);
    }
  }
});

test('markup in the strings of a view is shown as text', async (h) => {
  const evil = '<img src=x onerror="window.__pwned=1"><b id="injected">x</b>';
  const views = [
    { screen: 'wait', code: evil, office_open: false },
    { screen: 'connecting', code: evil, technician: evil, office_open: false },
    { screen: 'live', code: evil, technician: evil, started_at: iso(T0), office_open: false },
    { screen: 'end', code: evil, technician: evil, message: evil, started_at: iso(T0), ended_at: iso(T0 + 60_000), office_open: false },
    { screen: 'none', code: evil, office_open: false },
    { screen: 'error', code: evil, message: evil, office_open: false },
    { screen: 'form', message: evil, fields: [evil], notice: evil, office_open: false },
  ];
  for (const v of views) {
    await h.push(v);
    assert.equal(await h.page.locator('#injected, main img, #notice *').count(), 0, v.screen);
    const shown = await h.screenText();
    if (v.screen !== 'form') assert.ok(shown.includes(evil), `${v.screen}: ${shown}`);
  }
  await h.page.clock.runFor(2000);
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
});

test('every bridge call carries the nonce first', { ready: { screen: 'wait', code: 'Z', office_open: true } }, async (h) => {
  const actions = [
    { view: { screen: 'wait', code: 'Z', office_open: true }, act: 'cancel', call: 'pravelCancel' },
    { view: { screen: 'connecting', code: 'Z', technician: 'A', office_open: false }, act: 'cancel', call: 'pravelCancel' },
    { view: { screen: 'live', code: 'Z', technician: 'A', started_at: iso(T0), office_open: false }, act: 'stop', call: 'pravelStop' },
    { view: { screen: 'end', code: 'Z', message: 'cancelled', office_open: false }, act: 'retry', call: 'pravelRetry' },
    { view: { screen: 'end', code: 'Z', message: 'cancelled', office_open: false }, act: 'close', call: 'pravelClose' },
    { view: { screen: 'none', code: 'Z', office_open: false }, act: 'retry', call: 'pravelRetry' },
    { view: { screen: 'none', code: 'Z', office_open: false }, act: 'close', call: 'pravelClose' },
    { view: { screen: 'error', code: 'Z', message: 'network', office_open: false }, act: 'retry', call: 'pravelRetry' },
    { view: { screen: 'error', code: 'Z', message: 'network', office_open: false }, act: 'close', call: 'pravelClose' },
  ];
  assert.deepEqual(await h.calls(), [{ name: 'pravelReady', args: [NONCE] }]);
  assert.deepEqual(await h.screens(), ['wait']);
  for (const a of actions) {
    await h.push(a.view);
    const before = (await h.calls()).length;
    await h.page.click(`section[data-v=${a.view.screen}] [data-act=${a.act}]`);
    await h.settle();
    const after = (await h.calls()).slice(before);
    assert.deepEqual(after, [{ name: a.call, args: [NONCE] }], `${a.view.screen} ${a.act}`);
  }
});
