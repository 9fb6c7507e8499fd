// Settings dialog round trips, the update row and banner, clearing history,
// languages.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, afterFrame, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const lastSetting = async (b) => (await b.calls('set_setting')).pop()?.args;

test('controls send one setting each and a refusal restores the stored value', async (t) => {
  const b = await openBoard(env);
  const { page } = b;
  await page.click('#settingsBtn');
  await t.test('each control', async () => {
    const cases = [
      ['#syncEnabled', 'click', null, { key: 'syncEnabled', value: false }],
      ['#autoCopyIncoming', 'click', null, { key: 'autoCopyIncoming', value: true }],
      ['#autoUpdate', 'click', null, { key: 'autoUpdate', value: false }],
      ['#launchAtStartup', 'click', null, { key: 'launchAtStartup', value: false }],
      ['#language', 'select', 'tl', { key: 'language', value: 'tl' }],
      ['#background', 'select', 'strong', { key: 'background', value: 'strong' }],
      ['#openTab', 'select', 'clips', { key: 'openTab', value: 'clips' }],
      ['#hotkey', 'select', 'Alt+V', { key: 'hotkey', value: 'Alt+V' }]
    ];
    for (const [sel, how, value, want] of cases) {
      if (how === 'click') await page.locator(sel).click({ force: true });
      else await page.selectOption(sel, value);
      assert.deepEqual(await lastSetting(b), want, sel);
    }
    assert.deepEqual(await page.locator('#hotkey option').allInnerTexts(), F.state().hotkeys);
  });
  await t.test('a refused shortcut shows the sentence and the list returns', async () => {
    const refusal = 'Ctrl+Alt+V is already used by another app. Pick another shortcut.';
    await b.answer('set_setting', { reject: refusal });
    await page.selectOption('#hotkey', 'Ctrl+Alt+V');
    await page.waitForFunction(() => !document.querySelector('#toast').hidden);
    assert.equal(await b.toast(), refusal);
    assert.equal(await page.inputValue('#hotkey'), 'Ctrl+Shift+Z');
    assert.equal(await page.locator('#syncEnabled').isChecked(), true, 'every control shows the stored value');
  });
  await t.test('the view switch sends tilesView', async () => {
    await b.answer('set_setting', { value: null });
    await page.keyboard.press('Escape');
    await page.click('#viewSwitch [data-view=list]');
    assert.deepEqual(await lastSetting(b), { key: 'tilesView', value: 'list' });
  });
  await b.close();
});

test('PIN timing: shown and saved', async (t) => {
  const b = await openBoard(env, { state: F.state({ settings: { pinEnabled: true, pinLockMinutes: 120 } }) });
  const { page } = b;
  await page.click('#settingsBtn');
  await t.test('stored minutes are shown in the largest whole unit', async () => {
    assert.equal(await page.inputValue('#pinMode'), 'idle');
    assert.equal(await page.inputValue('#pinAmount'), '2');
    assert.equal(await page.inputValue('#pinUnit'), 'hr');
  });
  await t.test('amount and unit save minutes', async () => {
    const cases = [
      ['90', 'min', 90, '90', null],
      ['2', 'hr', 120, '2', null],
      ['30', 'hr', 1440, '24', 'The longest is 24 hours.'],
      ['', 'min', 5, '5', null],
      ['0', 'hr', 60, '1', null],
      ['2.4', 'min', 2, '2', null]
    ];
    for (const [amount, unit, minutes, shown, toast] of cases) {
      await page.selectOption('#pinUnit', unit);
      await page.fill('#pinAmount', amount);
      await page.locator('#pinAmount').dispatchEvent('change');
      assert.deepEqual(await lastSetting(b), { key: 'pinLockMinutes', value: minutes }, amount + ' ' + unit);
      assert.equal(await page.inputValue('#pinAmount'), shown);
      if (toast) assert.equal(await b.toast(), toast);
    }
  });
  await t.test('"every time it opens" saves 0 and hides the amount', async () => {
    await page.selectOption('#pinMode', 'open');
    assert.deepEqual(await lastSetting(b), { key: 'pinLockMinutes', value: 0 });
    assert.ok(await page.locator('#pinAmount').isHidden());
    await page.locator('#pinMode').blur();
    await b.emit('state', F.state({ settings: { pinEnabled: true, pinLockMinutes: 0 } }));
    assert.ok(await page.locator('#pinAmount').isHidden());
  });
  await t.test('the PIN switch does not move by itself; it starts a flow', async () => {
    await page.locator('#pinEnabled').click({ force: true });
    assert.ok(await page.locator('#lock').isVisible());
    assert.equal(await b.text('#pinTitle'), 'Enter your current PIN');
    assert.equal((await b.calls('set_setting')).filter((c) => c.args.key === 'pinEnabled').length, 0);
  });
  await b.close();
});

test('update row and banner', async (t) => {
  const u = (status, over = {}) => ({ dismissed: false, lastCheck: 0, notes: '', progress: 0, status, version: '0.4.0', ...over });
  const b = await openBoard(env);
  const { page } = b;
  await page.click('#settingsBtn');
  await t.test('row by status', async () => {
    const cases = [
      ['', 'Checks for updates every 6 hours.', 'Check now', false],
      ['latest', 'You have the latest version.', 'Check now', false],
      ['checking', 'Checking for updates…', 'Check now', true],
      ['downloading', 'Downloading 0.4.0… 0%', 'Check now', true],
      ['ready', '0.4.0 is ready. Restart to update.', 'Restart to update', false],
      ['available', '0.4.0 is available.', 'Update now', false],
      ['error', 'Could not check for updates. Try again later.', 'Check now', false]
    ];
    for (const [status, line, label, disabled] of cases) {
      await b.emit('state', F.state({ update: u(status) }));
      assert.equal(await b.text('#updLine'), line, status);
      assert.equal(await b.text('#updBtn'), label, status);
      assert.equal(await page.locator('#updBtn').isDisabled(), disabled, status);
    }
    await b.emit('state', F.state({ update: u('ready') }));
    await page.click('#updBtn');
    await b.emit('state', F.state({ update: u('latest') }));
    await page.click('#updBtn');
    assert.deepEqual((await b.calls()).filter((c) => /update/.test(c.command)).map((c) => c.command), ['install_update', 'check_updates']);
    assert.equal(await b.text('#verLine'), 'Version 0.3.4');
    await page.keyboard.press('Escape');
  });
  await t.test('banner', async () => {
    const banner = page.locator('#updBanner');
    await b.emit('state', F.state({ update: u('available', { notes: 'Faster sync.' }) }));
    assert.equal(await b.text('#updTitle'), 'Quillboard 0.4.0 is available');
    assert.equal(await b.text('#updSub'), '· Faster sync.');
    await page.click('#updLater');
    await page.click('#updGo');
    assert.deepEqual((await b.calls()).slice(-2).map((c) => c.command), ['dismiss_update', 'install_update']);
    await b.emit('state', F.state({ update: u('ready', { dismissed: true }) }));
    assert.ok(await banner.isHidden(), 'dismissed');
    await b.emit('state', F.state({ update: u('installing', { dismissed: true }) }));
    assert.ok(await banner.isVisible(), 'installing shows anyway');
    assert.ok(await page.locator('#updLater').isHidden());
    assert.ok(await page.locator('#updGo').isDisabled());
    await b.emit('state', F.state({ locked: true, update: u('ready') }));
    assert.ok(await banner.isHidden(), 'never over the lock');
  });
  await b.close();
});

test('clearing history takes two presses within 3 s', async () => {
  const b = await openBoard(env);
  const { page } = b;
  await page.click('#settingsBtn');
  await page.click('#clearBtn');
  assert.equal(await b.text('#clearBtn'), 'Press again to clear');
  assert.equal((await b.calls('clear_clips')).length, 0);
  await page.waitForFunction(() => document.querySelector('#clearBtn').textContent === 'Clear clipboard history', null, { timeout: 4000 });
  await page.click('#clearBtn');
  assert.equal((await b.calls('clear_clips')).length, 0, 'disarmed after 3 s');
  await page.click('#clearBtn');
  assert.equal((await b.calls('clear_clips')).length, 1);
  assert.equal(await b.toast(), 'History cleared. Pinned copies stay.');
  assert.equal(await b.text('#clearBtn'), 'Clear clipboard history');
  await b.close();
});

test('settings buttons and account panel', async () => {
  const b = await openBoard(env);
  const { page } = b;
  await page.click('#settingsBtn');
  assert.equal(await b.text('#account .name'), 'ana@example.com');
  assert.equal(await b.text('#account .sub'), '🟢 This PC: OFFICE · ana');
  await page.locator('#account button', { hasText: 'Sign out' }).click();
  await page.click('#privacyBtn');
  await page.mouse.click(10, 10);
  assert.ok(await page.locator('#settingsVeil').isHidden(), 'a press on the veil closes');
  await page.click('#madeBy');
  const names = (await b.calls()).map((c) => c.command + (c.args && c.args.which ? ':' + c.args.which : ''));
  assert.deepEqual(names.filter((n) => /sign_out|open_link/.test(n)), ['sign_out', 'open_link:privacy', 'open_link:norvexa']);
  await b.emit('state', F.state({ signedIn: false }));
  await page.click('#settingsBtn');
  assert.equal(await b.text('#account .name'), 'Not signed in');
  assert.equal(await page.locator('#account .google').count(), 1);
  await b.close();
});

test('Tagalog throughout, native sentences unchanged', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { language: 'tl', openTab: 'clips' }, status: 'Offline, will retry' }) });
  const { page } = b;
  assert.equal(await page.getAttribute('html', 'lang'), 'fil');
  assert.equal(await b.text('.tab[data-tab=clips]'), 'Clipboard');
  assert.equal(await b.text('#status'), 'Offline, susubukan ulit');
  assert.equal(await page.getAttribute('#copiedSearch', 'placeholder'), 'Hanapin sa kinopya…');
  assert.equal(await page.getAttribute('#settingsBtn', 'aria-label'), 'Settings');
  await afterFrame(page);
  assert.deepEqual(await page.locator('#copiedList .time').allInnerTexts(), ['2 min na', '30 min na', await page.locator('#copiedList .time').nth(2).innerText()]);
  await b.emit('toast', 'That copy is too long to keep (over 64 KB).');
  assert.equal(await b.toast(), 'That copy is too long to keep (over 64 KB).');
  await page.click('#settingsBtn');
  assert.equal(await b.text('#clearBtn'), 'Burahin ang clipboard history');
  assert.equal(await b.text('#about'), 'Quillboard Desktop 0.3.4 · gawa ng Quillboard team sa NORVEXA');
  await b.emit('state', F.state({ settings: { language: 'en' } }));
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await b.text('#clearBtn'), 'Clear clipboard history');
  await b.close();
});
