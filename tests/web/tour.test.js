// The first-run tutorial.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const first = (over = {}) => F.state({ ...over, settings: { tutorialDone: false, hotkey: 'Ctrl+Alt+V', ...(over.settings || {}) } });

test('first run walks through five steps by keys and buttons', async () => {
  const b = await openBoard(env, { state: first() });
  const { page } = b;
  assert.ok(await page.locator('#tour').isVisible());
  assert.equal(await b.text('#tourTitle'), 'Welcome to Quillboard!');
  assert.equal(await b.text('#tourText'), 'Press Ctrl+Alt+V in any app to open your board. Press it again or Esc to close.');
  assert.deepEqual(await page.locator('#tourArt .cap').allInnerTexts(), ['Ctrl', 'Alt', 'V']);
  assert.equal(await page.locator('#tourBack').evaluate((e) => getComputedStyle(e).visibility), 'hidden');
  const place = async () => {
    const back = await page.locator('#tourBack').boundingBox();
    const next = await page.locator('#tourNext').boundingBox();
    return { back: back.x + back.width, next: next.x + next.width };
  };
  const firstPlace = await place();
  await page.keyboard.press('ArrowLeft');
  assert.equal(await b.text('#tourTitle'), 'Welcome to Quillboard!', 'no step before the first');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.click('#tourNext');
  await page.click('#tourBack');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await b.text('#tourTitle'), 'Lock it with a PIN');
  assert.equal(await b.text('#tourNext'), 'Start using Quillboard');
  assert.equal(await page.locator('#tourSkip').evaluate((e) => getComputedStyle(e).visibility), 'hidden');
  assert.equal((await place()).next, firstPlace.next, 'hidden buttons keep their place');
  assert.equal(await page.locator('#tourDots i.on').count(), 1);
  assert.equal((await b.calls('paste_text')).length, 0, 'Enter stayed in the tutorial');
  // The clicked Back button still has the focus and would take Enter itself.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Enter');
  assert.ok(await page.locator('#tour').isHidden());
  assert.deepEqual((await b.calls('set_setting')).map((c) => c.args), [{ key: 'tutorialDone', value: true }]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await b.close();
});

test('skipping ends it for good; the settings button reopens it', async () => {
  const b = await openBoard(env, { state: first() });
  const { page } = b;
  await page.click('#tourNext');
  await page.click('#tourSkip');
  await b.emit('state', first());
  await b.emit('opened');
  assert.ok(await page.locator('#tour').isHidden(), 'not again before the setting arrives');
  await b.emit('state', F.state({ settings: { tutorialDone: true } }));
  await page.click('#settingsBtn');
  await page.click('#tourBtn');
  assert.ok(await page.locator('#tour').isVisible());
  assert.ok(await page.locator('#settingsVeil').isHidden());
  await page.keyboard.press('Escape');
  assert.equal((await b.calls('set_setting')).length, 1, 'nothing sent when already done');
  await b.close();
});

test('not over the lock; starts after unlocking; a missing setting does not start it', async () => {
  const b = await openBoard(env, { state: first({ locked: true, clips: [], tiles: [], settings: { pinEnabled: true } }) });
  const { page } = b;
  assert.ok(await page.locator('#tour').isHidden());
  assert.ok(await page.locator('#lock').isVisible());
  await b.emit('state', first({ settings: { pinEnabled: true } }));
  assert.ok(await page.locator('#tour').isVisible());
  await b.close();

  const state = F.state();
  delete state.settings.tutorialDone;
  const c = await openBoard(env, { state });
  assert.ok(await c.page.locator('#tour').isHidden());
  await c.close();
});
