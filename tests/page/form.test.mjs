// The form: cleaning, lengths in UTF-16 code units, marks, and what reaches the program.
import assert from 'node:assert/strict';
import { test } from './suite.mjs';
import { NONCE } from './harness.mjs';

const granted = { supported: true, screen: true, ax: true };
const good = { name: 'Mario Rossi', company: 'Acme Srl', contact: '+39 02 1234567', problem: '' };
const errLines = {
  name: 'Inserisci nome e cognome (almeno 2 caratteri).',
  company: "Inserisci il nome dell'azienda (almeno 2 caratteri).",
  contact: 'Inserisci un telefono o una email (almeno 3 caratteri).',
  problem: 'Al massimo 500 caratteri.',
};
const smile = '\u{1F600}'; // outside the Basic Multilingual Plane: two code units

// Each case: what is typed over the good values, and either the bad fields or what is sent.
const cases = [
  { name: 'one-character name', input: { name: 'M' }, bad: ['name'] },
  { name: 'name of 120 code units', input: { name: 'a'.repeat(120) }, sent: { name: 'a'.repeat(120) } },
  { name: 'name of 121 code units', input: { name: 'a'.repeat(121) }, bad: ['name'] },
  { name: 'astral character counts two, 120 in all', input: { name: 'a'.repeat(118) + smile }, sent: { name: 'a'.repeat(118) + smile } },
  { name: 'astral character counts two, 121 in all', input: { name: 'a'.repeat(119) + smile }, bad: ['name'] },
  { name: 'name of only invisible characters', input: { name: ' \u202e\u200b\t ' }, bad: ['name'] },
  { name: 'blanks, tab and zero-width space inside a name', input: { name: '  Mario\t  \u200bRossi  ' }, sent: { name: 'Mario Rossi' } },
  { name: 'no-break space and next-line are white space', input: { name: 'Ana\u00a0\u0085Bel' }, sent: { name: 'Ana Bel' } },
  { name: 'directional override in a contact', input: { contact: 'ab\u202ecd' }, sent: { contact: 'ab cd' } },
  { name: 'line breaks in the problem', input: { problem: ' Stampante\r\n\r\nnon va\n' }, sent: { problem: 'Stampante non va' } },
  { name: 'one-character company', input: { company: 'A' }, bad: ['company'] },
  { name: 'two-character contact', input: { contact: 'ab' }, bad: ['contact'] },
  { name: 'problem of 501 code units', input: { problem: 'x'.repeat(501) }, bad: ['problem'] },
  { name: 'problem of 500 code units', input: { problem: 'x'.repeat(500) }, sent: { problem: 'x'.repeat(500) } },
  { name: 'everything wrong', input: { name: '', company: ' ', contact: '\u200b', problem: 'y'.repeat(600) },
    bad: ['name', 'company', 'contact', 'problem'] },
];

for (const c of cases) {
  test(`form: ${c.name}`, { perm: granted }, async (h) => {
    await h.fillForm({ ...good, ...c.input });
    await h.submit();
    const submits = await h.calls('pravelSubmit');
    for (const key of Object.keys(errLines)) {
      const isBad = (c.bad ?? []).includes(key);
      const block = h.page.locator(`[data-f=${key}]`);
      assert.equal(await block.locator('.err').isVisible(), isBad, `${key} error line`);
      assert.equal(await block.evaluate((b) => b.classList.contains('bad')), isBad, `${key} marked`);
      assert.equal(await block.locator('input, textarea').getAttribute('aria-invalid'), isBad ? 'true' : null, `${key} aria-invalid`);
      if (isBad) assert.equal(await block.locator('.err').textContent(), errLines[key]);
    }
    if (c.bad) {
      assert.deepEqual(submits, [], 'nothing sent');
      assert.deepEqual(await h.calls('pravelPerm'), [], 'permissions not even asked');
      assert.equal(await h.focused(), `f-${c.bad[0]}`);
      assert.deepEqual(await h.screens(), ['form']);
    } else {
      assert.deepEqual(submits, [{ name: 'pravelSubmit', args: [NONCE, { ...good, ...c.sent }] }]);
    }
  });
}

test('a corrected form clears the marks and is sent', { perm: granted }, async (h) => {
  await h.fillForm({ ...good, name: 'M', contact: 'x' });
  await h.submit();
  assert.equal(await h.visible('[data-f=name] .err'), true);
  await h.fillForm({ name: 'Mia Wu', contact: 'mia@example.com' });
  await h.submit();
  assert.equal(await h.visible('[data-f=name] .err'), false);
  assert.equal(await h.visible('[data-f=contact] .err'), false);
  assert.deepEqual(await h.calls('pravelSubmit'),
    [{ name: 'pravelSubmit', args: [NONCE, { ...good, name: 'Mia Wu', contact: 'mia@example.com' }] }]);
});

test('pressing Enter in a field submits the form', { perm: granted }, async (h) => {
  await h.page.fill('#f-name', 'Mario Rossi');
  await h.page.fill('#f-company', 'Acme');
  await h.page.fill('#f-contact', '333 1234567');
  await h.page.press('#f-contact', 'Enter');
  await h.settle();
  assert.deepEqual(await h.calls('pravelSubmit'),
    [{ name: 'pravelSubmit', args: [NONCE, { name: 'Mario Rossi', company: 'Acme', contact: '333 1234567', problem: '' }] }]);
});

const limits = [
  { id: 'f-name', max: 120 }, { id: 'f-company', max: 160 }, { id: 'f-contact', max: 160 }, { id: 'f-problem', max: 500 },
];

test('the controls take no more than their longest input', async (h) => {
  for (const l of limits) {
    await h.page.focus(`#${l.id}`);
    await h.page.keyboard.insertText('z'.repeat(l.max + 7));
    assert.equal(await h.page.inputValue(`#${l.id}`), 'z'.repeat(l.max), l.id);
  }
});

const rejections = [
  { view: { screen: 'form', message: 'invalid', fields: ['contact', 'name'] }, bad: ['contact', 'name'], msg: 'Controlla i campi evidenziati.' },
  { view: { screen: 'form', message: 'invalid' }, bad: [], msg: 'Controlla i campi evidenziati.' },
  { view: { screen: 'form', message: 'no_such_code', fields: ['problem', 'nonsense'] }, bad: ['problem'], msg: 'Controlla i campi evidenziati.' },
  { view: { screen: 'form', message: 'constructor', fields: ['company'] }, bad: ['company'], msg: 'Controlla i campi evidenziati.' },
  { view: { screen: 'form', message: 'invalid', fields: 'name' }, bad: [], msg: 'Controlla i campi evidenziati.' },
  { view: { screen: 'form' }, bad: [], msg: null },
];

test('a form view from the program marks the fields it names and shows its note', async (h) => {
  await h.fillForm(good);
  for (const r of rejections) {
    await h.push({ office_open: false, ...r.view });
    for (const key of Object.keys(errLines)) {
      assert.equal(await h.visible(`[data-f=${key}] .err`), r.bad.includes(key), `${JSON.stringify(r.view)}: ${key}`);
    }
    assert.equal(await h.visible('#form-msg'), r.msg !== null, JSON.stringify(r.view));
    if (r.msg !== null) assert.equal(await h.text('#form-msg'), r.msg);
    // What the user typed survives a redraw.
    assert.equal(await h.page.inputValue('#f-contact'), good.contact);
  }
});
