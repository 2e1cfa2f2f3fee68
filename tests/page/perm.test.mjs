// The permission screen shown before a request goes out.
import assert from 'node:assert/strict';
import { test } from './suite.mjs';
import { NONCE } from './harness.mjs';

const good = { name: 'Mario Rossi', company: 'Acme Srl', contact: 'mario@acme.example', problem: 'Stampante' };
const sent = [{ name: 'pravelSubmit', args: [NONCE, good] }];

// Records with which the request goes straight out, without the permission screen.
const straight = [
  { name: 'both granted', opts: { perm: { supported: true, screen: true, ax: true } } },
  { name: 'not supported', opts: { perm: { supported: false, screen: false, ax: false } } },
  { name: 'no permission function', opts: {} },
  { name: 'null record (refused nonce)', opts: { perm: null } },
  { name: 'record as JSON text', opts: { perm: JSON.stringify({ supported: true, screen: true, ax: true }) } },
];

for (const c of straight) {
  test(`perm: ${c.name} submits at once`, c.opts, async (h) => {
    await h.fillForm(good);
    await h.submit();
    assert.deepEqual(await h.calls('pravelSubmit'), sent);
    assert.deepEqual(await h.screens(), ['form']);
  });
}

// Records that open the permission screen: the states and the continue label.
const asked = [
  { name: 'only screen recording', perm: { supported: true, screen: true, ax: false },
    screen: 'CONCESSO', ax: 'DA CONCEDERE', go: 'Continua solo in visione' },
  { name: 'only Accessibility', perm: { supported: true, screen: false, ax: true },
    screen: 'DA CONCEDERE', ax: 'CONCESSO', go: 'Continua comunque' },
  { name: 'neither', perm: { supported: true, screen: false, ax: false },
    screen: 'DA CONCEDERE', ax: 'DA CONCEDERE', go: 'Continua comunque' },
];

for (const c of asked) {
  test(`perm: ${c.name} opens the permission screen`, { perm: c.perm }, async (h) => {
    await h.fillForm(good);
    await h.submit();
    assert.deepEqual(await h.screens(), ['perm']);
    assert.deepEqual(await h.calls('pravelSubmit'), []);
    assert.equal(await h.text('#p-screen'), c.screen);
    assert.equal(await h.text('#p-ax'), c.ax);
    assert.equal(await h.text('#perm-go'), c.go);
    assert.equal(await h.focused(), 'perm-go');
    const colour = (sel) => h.page.$eval(sel, (e) => getComputedStyle(e).color);
    const green = 'rgb(76, 195, 138)';
    const amber = 'rgb(224, 180, 74)';
    assert.equal(await colour('#p-screen'), c.screen === 'CONCESSO' ? green : amber);
    assert.equal(await colour('#p-ax'), c.ax === 'CONCESSO' ? green : amber);
    // Continue sends the values kept from the form, whatever the permissions.
    await h.page.click('#perm-go');
    await h.settle();
    assert.deepEqual(await h.calls('pravelSubmit'), sent);
  });
}

test('perm: granting Accessibility turns the button into "Continua" within 1.5 s', { perm: { supported: true, screen: true, ax: false } }, async (h) => {
  await h.fillForm(good);
  await h.submit();
  assert.equal(await h.text('#perm-go'), 'Continua solo in visione');
  await h.setPerm({ supported: true, screen: true, ax: true });
  await h.page.clock.runFor(1000);
  assert.equal(await h.text('#perm-go'), 'Continua solo in visione', 'not asked again before 1.5 s');
  await h.page.clock.runFor(500);
  await h.settle();
  assert.equal(await h.text('#perm-go'), 'Continua');
  assert.equal(await h.text('#p-ax'), 'CONCESSO');
  // Still the user's choice: nothing is sent until continue is pressed.
  assert.deepEqual(await h.calls('pravelSubmit'), []);
});

test('perm: the open buttons ask the program for the matching pane', { perm: { supported: true, screen: false, ax: false } }, async (h) => {
  await h.fillForm(good);
  await h.submit();
  await h.page.click('[data-act="pane:screen"]');
  await h.page.click('[data-act="pane:ax"]');
  await h.settle();
  assert.deepEqual(await h.calls('pravelOpenPane'), [
    { name: 'pravelOpenPane', args: [NONCE, 'screen'] },
    { name: 'pravelOpenPane', args: [NONCE, 'ax'] },
  ]);
  assert.deepEqual(await h.screens(), ['perm']);
});

test('perm: back shows the form with the values typed and no marks, and stops asking', { perm: { supported: true, screen: false, ax: false }, ready: { screen: 'form', notice: 'wayland', office_open: false } }, async (h) => {
  await h.push({ screen: 'form', message: 'invalid', fields: ['company'], notice: 'wayland', office_open: false });
  await h.fillForm(good);
  await h.submit();
  assert.deepEqual(await h.screens(), ['perm']);
  await h.page.click('[data-act=back]');
  assert.deepEqual(await h.screens(), ['form']);
  assert.equal(await h.page.inputValue('#f-problem'), good.problem);
  assert.equal(await h.visible('[data-f=company] .err'), false);
  assert.equal(await h.visible('#form-msg'), false);
  assert.equal(await h.visible('#notice'), true, 'the standing notice stays');
  const asked = (await h.calls('pravelPerm')).length;
  await h.page.clock.runFor(6000);
  assert.equal((await h.calls('pravelPerm')).length, asked);
  assert.deepEqual(await h.calls('pravelSubmit'), []);
});

test('perm: the timer asks every 1.5 s while the screen shows and stops when a view replaces it', { perm: { supported: true, screen: false, ax: false } }, async (h) => {
  await h.fillForm(good);
  await h.submit();
  const first = (await h.calls('pravelPerm')).length;
  await h.page.clock.runFor(4600);
  assert.equal((await h.calls('pravelPerm')).length, first + 3);
  await h.push({ screen: 'sending', office_open: false });
  await h.page.clock.runFor(6000);
  assert.equal((await h.calls('pravelPerm')).length, first + 3);
  assert.equal(await h.page.evaluate(() => permTimer), null);
});

test('perm: a second trip through the screen runs one timer', { perm: { supported: true, screen: false, ax: false } }, async (h) => {
  await h.fillForm(good);
  await h.submit();
  await h.page.click('[data-act=back]');
  await h.submit();
  const first = (await h.calls('pravelPerm')).length;
  await h.page.clock.runFor(1500);
  assert.equal((await h.calls('pravelPerm')).length, first + 1);
});

// The record is asked for before anything is sent; a view pushed meanwhile
// (the outcome of a request already in flight) is what stays on the screen.
const pushedWhileAsking = [
  { name: 'needing permissions, the request in flight answered', perm: { supported: true, screen: false, ax: false },
    pushed: { screen: 'wait', code: 'K7-42', office_open: true }, screen: 'wait', sent: [] },
  { name: 'all granted, still sending', perm: { supported: true, screen: true, ax: true },
    pushed: { screen: 'sending', office_open: false }, screen: 'sending', sent: [] },
  { name: 'needing permissions, the form again', perm: { supported: true, screen: false, ax: false },
    pushed: { screen: 'form', office_open: false }, screen: 'perm', sent: [] },
  { name: 'all granted, the form again', perm: { supported: true, screen: true, ax: true },
    pushed: { screen: 'form', office_open: false }, screen: 'form', sent },
];

for (const c of pushedWhileAsking) {
  test(`perm: a view pushed while the record is asked for, ${c.name}`, { perm: c.perm }, async (h) => {
    await h.fillForm(good);
    await h.holdPerm();
    await h.submit();
    assert.deepEqual(await h.screens(), ['form'], 'nothing changes before the record arrives');
    await h.push(c.pushed);
    await h.releasePerm();
    assert.deepEqual(await h.screens(), [c.screen]);
    assert.deepEqual(await h.calls('pravelSubmit'), c.sent);
  });
}

// macOS may apply a Screen Recording permission turned on while the program
// runs to new processes only: once the user has been to that pane and the
// status still reads not granted, the screen offers to reopen the program,
// where the program says it can.
const reopenCases = [
  { name: 'offered after the pane, while not granted', perm: { supported: true, screen: false, ax: true, reopen: true },
    pane: true, shown: true },
  { name: 'not before the pane was opened', perm: { supported: true, screen: false, ax: true, reopen: true },
    pane: false, shown: false },
  { name: 'not where the program cannot reopen', perm: { supported: true, screen: false, ax: true },
    pane: true, shown: false },
  { name: 'not once screen recording is granted', perm: { supported: true, screen: true, ax: false, reopen: true },
    pane: true, shown: false },
];

for (const c of reopenCases) {
  test(`perm: reopen ${c.name}`, { perm: c.perm }, async (h) => {
    await h.fillForm(good);
    await h.submit();
    assert.deepEqual(await h.screens(), ['perm']);
    assert.equal(await h.visible('#perm-reopen'), false, 'never at first');
    if (c.pane) await h.page.click('[data-act="pane:screen"]');
    await h.page.clock.runFor(1500);
    await h.settle();
    assert.equal(await h.visible('#perm-reopen'), c.shown);
    if (!c.shown) return;
    assert.equal(await h.text('#perm-reopen button'), 'Riapri Morvik Pravel');
    await h.page.click('[data-act=reopen]');
    await h.settle();
    assert.deepEqual(await h.calls('pravelReopen'), [{ name: 'pravelReopen', args: [NONCE] }]);
    assert.deepEqual(await h.calls('pravelSubmit'), [], 'the reopened program gets the request again');
  });
}

test('perm: the reopen offer goes once screen recording turns granted', { perm: { supported: true, screen: false, ax: true, reopen: true } }, async (h) => {
  await h.fillForm(good);
  await h.submit();
  await h.page.click('[data-act="pane:screen"]');
  await h.page.clock.runFor(1500);
  await h.settle();
  assert.equal(await h.visible('#perm-reopen'), true);
  await h.setPerm({ supported: true, screen: true, ax: true, reopen: true });
  await h.page.clock.runFor(1500);
  await h.settle();
  assert.equal(await h.visible('#perm-reopen'), false);
  assert.equal(await h.text('#perm-go'), 'Continua');
});
