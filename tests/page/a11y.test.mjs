// Accessibility scan (WCAG 2 A and AA) of every screen, with screenshots to look at.
import assert from 'node:assert/strict';
import { test } from './suite.mjs';
import { T0 } from './harness.mjs';

const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
const good = { name: 'Mario Rossi', company: 'Acme Srl', contact: '+39 02 1234567', problem: 'La stampante di rete non stampa più da stamattina.' };

// Each state: how to reach it, and the screenshot name when it is one to look at.
const states = [
  { name: 'form', go: async (h) => h.fillForm(good), shot: 'form' },
  { name: 'form-errors', go: async (h) => { await h.fillForm({ ...good, name: 'M', contact: '' }); await h.submit(); },
    shot: 'form-errors' },
  { name: 'form-rejected', go: async (h) => h.push({ screen: 'form', message: 'invalid', fields: ['company'], notice: 'wayland', office_open: false }) },
  { name: 'perm', go: async (h) => { await h.fillForm(good); await h.submit(); }, shot: 'perm' },
  { name: 'sending', go: async (h) => h.push({ screen: 'sending', office_open: false }) },
  { name: 'wait', go: async (h) => h.push({ screen: 'wait', code: 'K7Q-42', office_open: false }), shot: 'wait' },
  { name: 'wait-offline', go: async (h) => h.push({ screen: 'wait', code: 'K7Q-42', office_open: true, offline: true }) },
  { name: 'connecting', go: async (h) => h.push({ screen: 'connecting', code: 'K7Q-42', technician: 'Giulia Verdi', office_open: false }),
    shot: 'connecting' },
  { name: 'live', go: async (h) => h.push({ screen: 'live', code: 'K7Q-42', technician: 'Giulia Verdi', office_open: false,
    started_at: iso(T0 - 125_000), expires_at: iso(T0 + 3_600_000) }), shot: 'live' },
  { name: 'live-offline', go: async (h) => h.push({ screen: 'live', code: 'K7Q-42', technician: 'Giulia Verdi', office_open: false,
    offline: true, notice: 'wayland', started_at: iso(T0 - 125_000), expires_at: iso(T0 + 3_600_000) }), shot: 'live-offline' },
  { name: 'end', go: async (h) => h.push({ screen: 'end', code: 'K7Q-42', message: 'technician_closed', technician: 'Giulia Verdi',
    started_at: iso(T0 - 1_500_000), ended_at: iso(T0), office_open: false }), shot: 'end' },
  { name: 'end-cancelled', go: async (h) => h.push({ screen: 'end', code: 'K7Q-42', message: 'cancelled', office_open: false }) },
  { name: 'none', go: async (h) => h.push({ screen: 'none', code: 'K7Q-42', office_open: false }), shot: 'none' },
  { name: 'error', go: async (h) => h.push({ screen: 'error', code: 'K7Q-42', message: 'prepare_failed', office_open: false }),
    shot: 'error' },
];

for (const s of states) {
  test(`accessibility: ${s.name} has no WCAG 2 A or AA violation`, { perm: { supported: true, screen: true, ax: false } }, async (h) => {
    await s.go(h);
    await h.settle();
    const violations = await h.axe();
    assert.deepEqual(violations, []);
    if (s.shot) await h.screenshot(s.shot);
  });
}

test('accessibility: every field has a label tied to it and its hint and error lines described', async (h) => {
  const fields = await h.page.evaluate(() => Array.from(document.querySelectorAll('#form input, #form textarea')).map((el) => ({
    id: el.id,
    label: el.labels.length === 1 ? el.labels[0].textContent : null,
    described: (el.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean)
      .map((id) => document.getElementById(id)?.dataset.t ?? `missing ${id}`),
  })));
  assert.deepEqual(fields, [
    { id: 'f-name', label: 'Nome e cognome', described: ['v_name'] },
    { id: 'f-company', label: 'Azienda', described: ['v_company'] },
    { id: 'f-contact', label: 'Telefono o email', described: ['f_contact_hint', 'v_contact'] },
    { id: 'f-problem', label: 'Di cosa hai bisogno?', described: ['v_problem'] },
  ]);
});

test('accessibility: the focused control shows a visible outline', async (h) => {
  await h.page.keyboard.press('Tab');
  const outline = await h.page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return { id: document.activeElement.id, style: s.outlineStyle, width: parseFloat(s.outlineWidth), border: s.borderColor };
  });
  assert.equal(outline.id, 'f-company');
  assert.ok(outline.style !== 'none' && outline.width >= 2, JSON.stringify(outline));
});
