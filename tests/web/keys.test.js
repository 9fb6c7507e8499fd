// Keys inside the layers in front of the board: focus stays in the open
// dialog, focused buttons take Enter, and a new state leaves the focus alone.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, afterFrame, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

// Where the focus is after each press: inside LAYER or not.
async function focusStaysIn(page, layer, presses, key) {
  const seen = new Set();
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(key);
    const at = await page.evaluate((sel) => {
      const a = document.activeElement;
      return { inside: !!a && document.querySelector(sel).contains(a), id: a && (a.id || a.textContent.slice(0, 20)) };
    }, layer);
    assert.ok(at.inside, `${key} #${i + 1} left ${layer} for ${at.id}`);
    seen.add(at.id);
  }
  return seen;
}

test('Tab and Shift+Tab go round the open layer', async (t) => {
  await t.test('settings dialog', async () => {
    const b = await openBoard(env);
    await b.page.click('#settingsBtn');
    const forward = await focusStaysIn(b.page, '#settingsVeil', 40, 'Tab');
    assert.ok(forward.size > 8, 'it visits the dialog\'s controls');
    await focusStaysIn(b.page, '#settingsVeil', 40, 'Shift+Tab');
    assert.equal(await b.page.evaluate(() => document.querySelector('[data-tab=clips]').classList.contains('on')), false,
      'Tab did not switch the board\'s tabs behind the dialog');
    await b.close();
  });
  await t.test('tutorial', async () => {
    const b = await openBoard(env, { state: F.state({ settings: { tutorialDone: false } }) });
    await focusStaysIn(b.page, '#tour', 8, 'Tab');
    await focusStaysIn(b.page, '#tour', 8, 'Shift+Tab');
    await b.close();
  });
  await t.test('PIN card', async () => {
    const b = await openBoard(env, { state: F.state({ locked: true, clips: [], tiles: [], settings: { pinEnabled: true } }) });
    const seen = await focusStaysIn(b.page, '#lock', 30, 'Tab');
    assert.ok(seen.has('pinForgot'), 'the forgot link can be reached');
    await b.close();
  });
});

// WebKitGTK sends Shift+Tab as key "Unidentified" with code "Tab".
test('Tab known only by its code is Tab everywhere', async (t) => {
  const shiftTab = (page) => page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    const from = document.activeElement;
    from.dispatchEvent(e);
    return { prevented: e.defaultPrevented, moved: document.activeElement !== from };
  });
  const layers = [
    ['settings dialog', {}, '#settingsVeil', async (page) => { await page.click('#settingsBtn'); await page.focus('#hotkey'); }],
    ['tutorial', { settings: { tutorialDone: false } }, '#tour', (page) => page.focus('#tourNext')],
    ['PIN card', { locked: true, clips: [], tiles: [], settings: { pinEnabled: true } }, '#lock', (page) => page.focus('#pinPad .key')]
  ];
  for (const [name, over, layer, prepare] of layers) {
    await t.test(name + ' keeps the focus going round', async () => {
      const b = await openBoard(env, { state: F.state(over) });
      await prepare(b.page);
      assert.deepEqual(await shiftTab(b.page), { prevented: true, moved: true });
      assert.ok(await b.page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), layer));
      await b.close();
    });
  }
  await t.test('on the board it switches tabs', async () => {
    const b = await openBoard(env);
    await b.page.focus('#search');
    assert.equal((await shiftTab(b.page)).prevented, true);
    assert.ok(await b.page.locator('#clipsView').isVisible());
    await b.close();
  });
});

// The page moves the focus itself (Tab round a layer, opening a dialog, after
// a mouse press): the focused control must show it every time.
test('a control focused by the page is visibly marked', async () => {
  const ring = (page, sel) => page.evaluate((s) => {
    const e = document.querySelector(s);
    e.focus();
    const st = getComputedStyle(e);
    return document.activeElement === e && st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) >= 2;
  }, sel);
  const b = await openBoard(env, { state: F.state({ update: { status: 'available', version: '0.4.0', notes: '', progress: 0, dismissed: false, lastCheck: 0 } }) });
  const { page } = b;
  assert.ok(await ring(page, '#updLater'), '#updLater');
  await page.click('#settingsBtn');
  for (const sel of ['#settingsVeil .x', '#hotkey', '#syncEnabled', '#pinEnabled', '#updBtn', '#clearBtn']) {
    assert.ok(await ring(page, sel), sel);
  }
  await page.click('#reportBtn');
  for (const sel of ['#kinds button', '#drop', '#reportInfo', '#reportSend']) assert.ok(await ring(page, sel), sel);
  await b.close();
  const locked = await openBoard(env, { state: F.state({ locked: true, settings: { pinEnabled: true } }) });
  await locked.page.mouse.click(10, 10);
  for (const sel of ['#pinPad .key', '#pinForgot']) assert.ok(await ring(locked.page, sel), sel);
  await locked.close();
});

test('PIN card: the forgot link and the erase buttons work from the keyboard', async () => {
  const state = F.state({ locked: true, clips: [], tiles: [], email: '', signedIn: false, settings: { pinEnabled: true } });
  const b = await openBoard(env, { state, answers: { forgot_pin: { reject: 'erase-needed' } } });
  const { page } = b;
  await page.keyboard.press('1');
  assert.equal(await page.locator('#pinDots i.on').count(), 1, 'digits still go to the pad');
  await page.keyboard.press('Backspace');
  assert.equal(await page.locator('#pinDots i.on').count(), 0);
  await page.focus('#pinForgot');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('erase').hidden);
  assert.deepEqual((await b.calls('forgot_pin')).map((c) => c.args), [{ erase: false }]);
  await page.focus('#eraseYes');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.command === 'forgot_pin').length === 2);
  assert.deepEqual((await b.calls('forgot_pin'))[1].args, { erase: true });
  await b.close();
});

test('a new state keeps the focus on the settings control that had it', async () => {
  for (const signedIn of [true, false]) {
    const b = await openBoard(env, { state: F.state({ signedIn }) });
    const { page } = b;
    await page.click('#settingsBtn');
    for (const sel of ['#account button', '#hotkey', '#syncEnabled', '#language', '#updBtn', '#clearBtn']) {
      await page.focus(sel);
      await b.emit('state', F.state({ signedIn, status: 'Syncing…' }));
      await afterFrame(page);
      const at = await page.evaluate((s) => document.activeElement === document.querySelector(s) || document.activeElement.outerHTML.slice(0, 60), sel);
      assert.equal(at, true, `${sel} keeps the focus (signed in: ${signedIn})`);
    }
    await b.close();
  }
});

test('Enter on a focused button presses it instead of picking the selected item', async (t) => {
  await t.test('date popover', async () => {
    const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
    const { page } = b;
    await page.click('#dateBtn');
    await page.focus('#dateClear');
    await page.keyboard.press('Enter');
    assert.ok(await page.locator('#datePop').isHidden(), 'the button was pressed');
    assert.equal((await b.calls('paste_text')).length, 0);
    await b.close();
  });
  await t.test('update banner', async () => {
    const update = { status: 'available', version: '0.4.0', notes: '', progress: 0, dismissed: false, lastCheck: 0 };
    const b = await openBoard(env, { state: F.state({ update }) });
    await b.page.focus('#updLater');
    await b.page.keyboard.press('Enter');
    assert.equal((await b.calls('dismiss_update')).length, 1);
    assert.equal((await b.calls('paste_text')).length, 0);
    await b.close();
  });
  await t.test('board buttons take Enter and Space', async () => {
    const cases = [
      ['#settingsBtn', 'Enter', (page) => page.locator('#settingsVeil').isVisible()],
      ['.tab[data-tab=clips]', ' ', (page) => page.locator('#clipsView').isVisible()],
      ['#viewSwitch [data-view=list]', 'Enter', async (page, b) => (await b.calls('set_setting')).some((c) => c.args.value === 'list')],
      ['#closeBtn', ' ', async (page, b) => (await b.calls('hide_panel')).length === 1]
    ];
    for (const [sel, key, pressed] of cases) {
      const b = await openBoard(env);
      await b.page.focus(sel);
      await b.page.keyboard.press(key);
      assert.ok(await pressed(b.page, b), `${JSON.stringify(key)} on ${sel}`);
      assert.equal((await b.calls('paste_text')).length, 0, `${sel} picks nothing`);
      assert.equal(await b.page.inputValue('#search'), '', `${sel} types nothing`);
      await b.close();
    }
  });
  await t.test('tutorial: Skip and Back take Enter; elsewhere Enter means Next', async () => {
    const b = await openBoard(env, { state: F.state({ settings: { tutorialDone: false } }) });
    const { page } = b;
    const title = () => b.text('#tourTitle');
    const firstTitle = await title();
    await page.keyboard.press('Enter');
    const second = await title();
    assert.notEqual(second, firstTitle);
    await page.focus('#tourBack');
    await page.keyboard.press('Enter');
    assert.equal(await title(), firstTitle, 'Back was pressed');
    await page.focus('#tourSkip');
    await page.keyboard.press('Enter');
    assert.ok(await page.locator('#tour').isHidden(), 'Skip was pressed');
    assert.equal((await b.calls('paste_text')).length, 0);
    await b.close();
  });
});

test('the first visit to the Clipboard tab selects its first item', async () => {
  const b = await openBoard(env);
  await b.page.keyboard.press('Tab');
  await afterFrame(b.page);
  assert.equal(await b.text('#copiedList .clip.sel .cText'), '📝 Meeting moved to 3 PM');
  await b.page.keyboard.press('Enter');
  assert.deepEqual((await b.calls('paste_text')).map((c) => c.args), [{ text: 'Meeting moved to 3 PM', paste: true }]);
  await b.close();
});
