// The PIN pad: unlocking and the three flows the settings dialog starts.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const locked = (over = {}) => F.state({ locked: true, clips: [], tiles: [], settings: { pinEnabled: true }, ...over });
const typePin = async (page, pin) => { for (const d of pin) await page.keyboard.press(d); };
const dots = (page) => page.locator('#pinDots i.on').count();
const idle = (page) => page.waitForFunction(() => !document.querySelector('#pinPad button').disabled);

test('unlocking', async (t) => {
  const b = await openBoard(env, { state: locked(), answers: { unlock: { hold: true } } });
  const { page } = b;
  await t.test('the card covers the board and letters do nothing', async () => {
    assert.ok(await page.locator('#lock').isVisible());
    assert.equal(await b.text('#pinTitle'), 'Enter your PIN');
    assert.equal(await b.text('#pinSub'), 'Quillboard is locked');
    await page.keyboard.press('a');
    assert.equal(await page.inputValue('#search'), '');
  });
  await t.test('four digits send one unlock; keys during the call are ignored', async () => {
    await typePin(page, '12');
    assert.equal(await dots(page), 2);
    await page.keyboard.press('Backspace');
    assert.equal(await dots(page), 1);
    await typePin(page, '234');
    await page.keyboard.press('5');
    assert.deepEqual((await b.calls('unlock')).map((c) => c.args), [{ pin: '1234' }]);
    assert.ok(await page.locator('#pinPad button').first().isDisabled());
    await b.settle(0, false, 'wrong:3');
    await idle(page);
    assert.equal(await b.text('#pinSub'), 'Wrong PIN. 3 tries left.');
    assert.ok(await page.locator('#pinSub.err').count());
    assert.equal(await dots(page), 0);
  });
  await t.test('a lock-out reads the seconds of the state in red', async () => {
    await b.answer('unlock', { reject: 'blocked:30' });
    await page.locator('#pinPad [data-key="9"]').click();
    await typePin(page, '999');
    await idle(page);
    assert.equal(await b.text('#pinSub'), 'Too many tries. Wait 30 seconds.');
    await page.keyboard.press('1');
    await page.keyboard.press('Backspace');
    await b.emit('state', locked({ pinBlockedFor: 12 }));
    assert.equal(await b.text('#pinSub'), 'Too many tries. Wait 12 seconds.');
  });
  await t.test('cancel hides the board and stays locked; unlocking follows the state', async () => {
    await page.keyboard.press('Escape');
    assert.equal((await b.calls('hide_panel')).length, 1);
    assert.ok(await page.locator('#lock').isVisible());
    await b.emit('state', F.state({ settings: { pinEnabled: true } }));
    assert.ok(await page.locator('#lock').isHidden());
  });
  await b.close();
});

test('turning the PIN on: a mismatch, then success', async () => {
  const b = await openBoard(env);
  const { page } = b;
  await page.click('#settingsBtn');
  await page.locator('#pinEnabled').click({ force: true });
  assert.ok(await page.locator('#settingsVeil').isHidden());
  assert.equal(await b.text('#pinTitle'), 'Choose a 4-digit PIN');
  assert.ok(await page.locator('#pinForgot').isHidden());
  await typePin(page, '1111');
  assert.equal(await b.text('#pinTitle'), 'Enter the new PIN again');
  await typePin(page, '2222');
  assert.equal(await b.text('#pinTitle'), 'Choose a 4-digit PIN');
  assert.equal(await b.text('#pinSub'), 'The PINs did not match. Try again.');
  assert.equal(await dots(page), 0);
  await typePin(page, '4321');
  await typePin(page, '4321');
  await page.waitForFunction(() => !document.querySelector('#settingsVeil').hidden);
  assert.deepEqual((await b.calls('set_pin')).map((c) => c.args), [{ pin: '4321', current: null }]);
  assert.equal(await b.toast(), 'PIN lock is on.');
  assert.ok(await page.locator('#lock').isHidden());
  await b.close();
});

test('changing the PIN: a wrong current PIN is reported at the end', async () => {
  const b = await openBoard(env, {
    state: F.state({ settings: { pinEnabled: true } }),
    answers: { set_pin: [{ reject: 'wrong:2' }, { value: null }] }
  });
  const { page } = b;
  await page.click('#settingsBtn');
  await page.click('#pinChange');
  assert.equal(await b.text('#pinTitle'), 'Enter your current PIN');
  await typePin(page, '0000');
  await typePin(page, '5555');
  await typePin(page, '5555');
  await idle(page);
  assert.equal(await b.text('#pinTitle'), 'Enter your current PIN');
  assert.equal(await b.text('#pinSub'), 'Wrong PIN. 2 tries left.');
  await typePin(page, '1234');
  await typePin(page, '5555');
  await typePin(page, '5555');
  await page.waitForFunction(() => !document.querySelector('#settingsVeil').hidden);
  assert.deepEqual((await b.calls('set_pin')).map((c) => c.args), [{ pin: '5555', current: '0000' }, { pin: '5555', current: '1234' }]);
  assert.equal(await b.toast(), 'PIN changed.');
  await b.close();
});

test('turning the PIN off, and cancelling a flow', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { pinEnabled: true } }) });
  const { page } = b;
  await page.click('#settingsBtn');
  await page.locator('#pinEnabled').click({ force: true });
  assert.equal(await page.locator('#pinEnabled').isChecked(), true, 'the switch waits for the state');
  await page.locator('#pinPad [data-key=cancel]').click();
  assert.ok(await page.locator('#lock').isHidden());
  assert.ok(await page.locator('#settingsVeil').isVisible(), 'cancel returns to the dialog');
  await page.locator('#pinEnabled').click({ force: true });
  await typePin(page, '4321');
  await page.waitForFunction(() => !document.querySelector('#settingsVeil').hidden);
  assert.deepEqual((await b.calls('disable_pin')).map((c) => c.args), [{ current: '4321' }]);
  assert.equal(await b.toast(), 'PIN lock is off.');
  await page.locator('#pinEnabled').click({ force: true });
  await typePin(page, '12');
  await b.emit('opened');
  assert.ok(await page.locator('#lock').isHidden(), '"opened" drops the flow');
  assert.ok(await page.locator('#settingsVeil').isHidden());
  await b.close();
});

test('forgotten PIN', async (t) => {
  await t.test('with an account: the browser opens', async () => {
    const b = await openBoard(env, { state: locked() });
    assert.equal(await b.text('#pinForgot'), 'Forgot PIN? Sign in with Google to reset');
    await b.page.click('#pinForgot');
    await b.page.waitForFunction(() => !document.querySelector('#toast').hidden);
    assert.equal(await b.toast(), 'Your browser opened. Pick your Google account there.');
    assert.deepEqual((await b.calls('forgot_pin')).map((c) => c.args), [{ erase: false }]);
    await b.close();
  });
  await t.test('without one: erase after confirming', async () => {
    const b = await openBoard(env, { state: locked({ email: '', signedIn: false }), answers: { forgot_pin: [{ reject: 'erase-needed' }, { reject: 'erase-needed' }, { value: null }] } });
    const { page } = b;
    assert.equal(await b.text('#pinForgot'), 'Forgot PIN?');
    await page.click('#pinForgot');
    await page.locator('#erase').waitFor();
    await page.click('#eraseCancel');
    assert.ok(await page.locator('#erase').isHidden());
    await page.click('#pinForgot');
    await page.click('#eraseYes');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'PIN lock is off.');
    assert.deepEqual((await b.calls('forgot_pin')).map((c) => c.args), [{ erase: false }, { erase: false }, { erase: true }]);
    await b.close();
  });
});
