// Picking, keys, pins, titles, drag-to-reorder, delete and the "opened" reset.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setup, openBoard, afterFrame, fixtures: F, engine } = require('./support/board');
const webkit = require('./support/webkit');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const selected = (page) => page.locator('.sel').evaluate((e) => (e.querySelector('.tTitle, .rTitle, .cText') || e).textContent).catch(() => null);

// A hand moving the pointer onto an item: more than one position.
// (A frame apart: an engine may merge the moves of one frame into one.)
async function pointAt(page, locator, dx = 0) {
  const r = await locator.boundingBox();
  await page.mouse.move(r.x + r.width / 2 + dx, r.y + r.height / 2);
  await page.waitForTimeout(50);
  await page.mouse.move(r.x + r.width / 2 + dx + 2, r.y + r.height / 2 + 2);
  await page.waitForTimeout(50);
}

test('picking with mouse and keyboard', async (t) => {
  const b = await openBoard(env);
  const { page } = b;
  const last = async () => (await b.calls('paste_text')).pop().args;
  await t.test('a click on a tile pastes its text', async () => {
    await page.locator('.tile', { hasText: 'Follow-up' }).click();
    assert.deepEqual(await last(), { text: 'Just checking in…', paste: true });
  });
  await t.test('Enter pastes the selection, Shift+Enter copies only', async () => {
    await page.locator('.tile', { hasText: 'Welcome reply' }).hover();
    await page.mouse.move(1500, 850);
    await page.locator('#search').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await selected(page), 'Follow-up');
    await page.keyboard.press('Enter');
    assert.deepEqual(await last(), { text: 'Just checking in…', paste: true });
    await page.keyboard.press('Shift+Enter');
    assert.deepEqual(await last(), { text: 'Just checking in…', paste: false });
  });
  await t.test('a pin button toggles without picking', async () => {
    const before = (await b.calls('paste_text')).length;
    await page.locator('.tile', { hasText: 'Welcome reply' }).locator('.pinBtn').click();
    assert.deepEqual((await b.calls('toggle_tile_pin')).pop().args, { id: 't1' });
    assert.equal((await b.calls('paste_text')).length, before);
  });
  await t.test('the pin limit reads in the page\'s words on each tab', async () => {
    await b.answer('toggle_tile_pin', { reject: 'max-pinned:10' });
    await page.locator('.tile', { hasText: 'Follow-up' }).locator('.pinBtn').click({ force: true });
    await page.waitForFunction(() => !document.querySelector('#toast').hidden);
    assert.equal(await b.toast(), 'You can pin up to 10 Tiles. Unpin one first.');
    await b.answer('toggle_pin', { reject: 'max-pinned:25' });
    await page.click('.tab[data-tab=clips]');
    await page.locator('#copiedList .clip').first().locator('.pinBtn').click({ force: true });
    await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('copies'));
    assert.equal(await b.toast(), 'You can pin up to 25 copies. Unpin one first.');
  });
  await b.close();
});

test('keyboard navigation', async (t) => {
  const tiles = Array.from({ length: 9 }, (_, i) => F.tile('t' + i, 'Tile ' + i, 'text ' + i, { category: 'C' + i }));
  const b = await openBoard(env, { state: F.state({ tiles }), viewport: { width: 1200, height: 900 } });
  const { page } = b;
  await page.mouse.move(1190, 890);
  await t.test('arrows move through the grid by its columns', async () => {
    const cols = await page.evaluate(() => {
      const els = [...document.querySelectorAll('.tile')];
      return els.filter((e) => e.offsetTop === els[0].offsetTop).length;
    });
    assert.ok(cols > 1);
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected(page), 'Tile ' + cols);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await selected(page), 'Tile ' + (cols - 1));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(page), 'Tile 0', 'held at the first');
  });
  await t.test('with text in the search, left and right move the caret', async () => {
    await page.keyboard.type('tile');
    assert.equal(await page.inputValue('#search'), 'tile');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('#search').evaluate((e) => e.selectionStart), 3);
    assert.equal(await selected(page), 'Tile 0');
  });
  await t.test('Esc clears the search, then hides the board', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#search'), '');
    assert.equal((await b.calls('hide_panel')).length, 0);
    await page.keyboard.press('Escape');
    assert.equal((await b.calls('hide_panel')).length, 1);
  });
  await t.test('Tab switches tabs; typing a letter goes to the search unless Ctrl is held', async () => {
    await page.locator('.tab[data-tab=tiles]').focus();
    await page.keyboard.press('Tab');
    assert.ok(await page.locator('#clipsView').isVisible());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    await page.locator('#madeBy').focus();
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'madeBy');
    await page.keyboard.press('k');
    assert.equal(await page.inputValue('#search'), 'k');
    await page.keyboard.press('Escape');
  });
  await b.close();
});

// Only the pointer entering an item selects it: a redraw under a resting
// pointer does not, so after typing the selection still starts at the first.
test('a resting pointer does not take the selection on a redraw', async () => {
  const state = F.state({ settings: { openTab: 'clips' } });
  const b = await openBoard(env, { state });
  const { page } = b;
  await pointAt(page, page.locator('#copiedList .clip').nth(2));
  assert.equal(await selected(page), '✉️ ana@example.com');
  await page.keyboard.press('ArrowUp');
  await b.emit('state', state);
  await page.waitForTimeout(100);
  assert.equal(await selected(page), '🔗 https://example.com/docs');
  await page.focus('#search');
  await page.keyboard.type('e');
  await page.waitForTimeout(100);
  assert.equal(await selected(page), '📝 Meeting moved to 3 PM');
  await b.close();
});

test('clipboard keys: columns, Delete, Esc order', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
  const { page } = b;
  await page.mouse.move(5, 850);
  assert.equal(await selected(page), '📝 Meeting moved to 3 PM');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), '🔗 https://example.com/docs');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await selected(page), '0917 000 0000', 'same index in the pinned column');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), '0917 000 0000', 'held at the last');
  await page.keyboard.press('ArrowRight');
  // Delete takes the selected clip, but not from a search field with text in it.
  // (Typing sets the fields here: clearing one by fill() presses Delete.)
  const setField = (sel, text) => page.locator(sel).evaluate((e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  for (const [where, text, deletes] of [['#madeBy', '', true], ['#search', '', true], ['#copiedSearch', '', true],
    ['#search', 'e', false], ['#copiedSearch', 'e', false]]) {
    const before = (await b.calls('delete_clip')).length;
    if (text) await setField(where, text);
    await page.locator(where).focus();
    await page.keyboard.press('Delete');
    const calls = await b.calls('delete_clip');
    assert.equal(calls.length - before, deletes ? 1 : 0, `Delete in ${where} holding "${text}"`);
    if (deletes) assert.deepEqual(calls.pop().args, { clientId: 'c2' });
    if (text) await setField(where, '');
  }

  await page.fill('#search', 'meeting');
  await page.fill('#copiedSearch', 'x');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#copiedSearch'), '');
  assert.equal(await page.inputValue('#search'), 'meeting');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#search'), '');
  await page.keyboard.press('Escape');
  assert.equal((await b.calls('hide_panel')).length, 1);

  // Action buttons and the empty background.
  await page.locator('#copiedList .clip').first().hover();
  await page.locator('#copiedList .clip').first().locator('.act', { hasText: '⧉' }).click();
  assert.deepEqual((await b.calls('paste_text')).pop().args, { text: 'Meeting moved to 3 PM', paste: false });
  await page.locator('#copiedList .clip').first().locator('.act', { hasText: '🗑' }).click();
  assert.deepEqual((await b.calls('delete_clip')).pop().args, { clientId: 'c1' });
  await page.mouse.click(800, 845);
  assert.equal((await b.calls('hide_panel')).length, 1, 'the footer is not background');
  await page.click('.tab[data-tab=tiles]');
  await page.mouse.click(1200, 700);
  assert.equal((await b.calls('hide_panel')).length, 2, 'empty tiles view hides');
  await b.close();
});

test('pinned clip titles', async (t) => {
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
  const { page } = b;
  const titled = page.locator('#pinnedList .clip', { hasText: 'GCash' });
  await t.test('Enter saves the typed title', async () => {
    await titled.locator('.titleBtn').click();
    const input = page.locator('.titleInput');
    assert.equal(await input.evaluate((e) => e === document.activeElement && e.selectionEnd - e.selectionStart), 5);
    await input.fill('Wallet');
    await input.press('Enter');
    assert.deepEqual((await b.calls('set_clip_title')).pop().args, { clientId: 'p1', title: 'Wallet' });
    assert.equal(await page.locator('.titleInput').count(), 0);
    assert.equal((await b.calls('paste_text')).length, 0, 'editing never picks');
  });
  await t.test('Escape leaves it unchanged', async () => {
    await page.locator('#pinnedList .titleBtn.none').click();
    await page.locator('.titleInput').fill('x');
    await page.locator('.titleInput').press('Escape');
    assert.equal((await b.calls('set_clip_title')).length, 1);
    assert.equal((await b.calls('hide_panel')).length, 0, 'Escape stays in the editor');
  });
  await t.test('a state event while editing does not redraw; a click elsewhere saves', async () => {
    await titled.locator('.titleBtn').click();
    await page.locator('.titleInput').fill('Half typed');
    await b.emit('state', F.state({ clips: [F.clip('zz', 'brand new')] }));
    assert.equal(await page.inputValue('.titleInput'), 'Half typed');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'titleInput');
    await page.mouse.click(400, 700);
    assert.deepEqual((await b.calls('set_clip_title')).pop().args, { clientId: 'p1', title: 'Half typed' });
    await afterFrame(page);
    assert.ok((await page.locator('#copiedList').innerText()).includes('brand new'), 'the new state shows now');
  });
  await b.close();
});

async function drag(page, from, to, after) {
  // Synthetic HTML5 drag events with one shared DataTransfer.
  await page.evaluate(([f, tg, a]) => {
    const src = document.querySelectorAll(f.sel)[f.i];
    const dst = document.querySelectorAll(tg.sel)[tg.i];
    const dt = new DataTransfer();
    const r = dst.getBoundingClientRect();
    const at = { clientX: r.left + r.width * (a ? 0.8 : 0.2), clientY: r.top + r.height * (a ? 0.8 : 0.2) };
    const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...at }));
    fire(src, 'dragstart');
    fire(dst, 'dragover');
    window.__marked = dst.className;
    fire(dst, 'drop');
    fire(src, 'dragend');
  }, [from, to, after]);
}

test('drag to reorder', async (t) => {
  const tiles = [
    F.tile('a', 'A', '1', { pinned: true }), F.tile('b', 'B', '2', { pinned: true }),
    F.tile('c', 'C', '3'), F.tile('d', 'D', '4')
  ];
  const b = await openBoard(env, { state: F.state({ tiles }) });
  const { page } = b;
  await t.test('a tile dropped after another sends the full list', async () => {
    await drag(page, { sel: '.tile', i: 0 }, { sel: '.tile', i: 1 }, true);
    assert.deepEqual((await b.calls('reorder_tiles')).pop().args, { ids: ['b', 'a', 'c', 'd'] });
    assert.match(await page.evaluate(() => window.__marked), /drop-after/);
    assert.equal(await page.locator('.dragging, .drop-after, .drop-before').count(), 0);
    await drag(page, { sel: '.tile', i: 3 }, { sel: '.tile', i: 2 }, false);
    assert.deepEqual((await b.calls('reorder_tiles')).pop().args, { ids: ['a', 'b', 'd', 'c'] });
  });
  await t.test('a pinned tile is not accepted among the others', async () => {
    await drag(page, { sel: '.tile', i: 0 }, { sel: '.tile', i: 2 }, true);
    assert.equal((await b.calls('reorder_tiles')).length, 2);
  });
  await t.test('pinned clips reorder by pin order', async () => {
    await page.click('.tab[data-tab=clips]');
    // Shown order: p2 (order 0), p1 (order 1).
    await drag(page, { sel: '#pinnedList .clip', i: 0 }, { sel: '#pinnedList .clip', i: 1 }, true);
    assert.deepEqual((await b.calls('reorder_pinned_clips')).pop().args, { ids: ['p1', 'p2'] });
    assert.equal(await page.locator('#copiedList .clip[draggable=true]').count(), 0);
  });
  await t.test('a real mouse drag works too', async () => {
    await page.click('.tab[data-tab=tiles]');
    await page.locator('.tile').nth(1).dragTo(page.locator('.tile').nth(0), { targetPosition: { x: 20, y: 80 } });
    assert.deepEqual((await b.calls('reorder_tiles')).pop().args, { ids: ['b', 'a', 'c', 'd'] });
  });
  await b.close();
});

// The board covers the monitor, so the pointer rests over some item whenever
// it opens: Enter right after the shortcut must take the first item, in view.
test('on opening the selection is the first item, in view, until the pointer moves', async (t) => {
  const paste = async (b) => { await b.page.keyboard.press('Enter'); return (await b.calls('paste_text')).pop().args.text; };
  await t.test('a resting pointer over another item does not take it', async () => {
    const b = await openBoard(env);
    const { page } = b;
    await pointAt(page, page.locator('.tile').nth(1));
    assert.equal(await selected(page), 'Follow-up', 'a moving pointer selects');
    await b.emit('opened');
    await b.emit('state', F.state());
    await page.waitForTimeout(150);
    assert.equal(await selected(page), 'Welcome reply');
    assert.equal(await paste(b), 'Hello! Thanks for reaching out.');
    await pointAt(page, page.locator('.tile').nth(1), 10);
    assert.equal(await selected(page), 'Follow-up', 'once moved, the pointer selects again');
    await b.close();
  });
  await t.test('lists scrolled down before come back to the top', async () => {
    const clips = Array.from({ length: 40 }, (_, i) => F.clip('k' + i, 'copy ' + i, { createdAt: Date.now() - i * 60000 }));
    const state = F.state({ clips, settings: { openTab: 'clips' } });
    const b = await openBoard(env, { state, viewport: { width: 1366, height: 700 } });
    const { page } = b;
    await page.locator('#copiedList').evaluate((e) => { e.scrollTop = e.scrollHeight; });
    await b.emit('opened');
    await afterFrame(page);
    const seen = await page.evaluate(() => {
      const list = document.getElementById('copiedList').getBoundingClientRect();
      const item = document.querySelector('#copiedList .sel').getBoundingClientRect();
      return item.top >= list.top && item.bottom <= list.bottom;
    });
    assert.ok(seen, 'the selected item is in view');
    assert.equal(await paste(b), 'copy 0');
    await b.close();
  });
});

test('the date fields take typed digits', async () => {
  const now = new Date();
  const y = now.getFullYear();
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
  const { page } = b;
  await page.click('#dateBtn');
  await page.keyboard.type('0102' + y);
  await page.focus('#dateTo');
  await page.keyboard.type('1231' + y);
  await page.waitForTimeout(50);
  assert.deepEqual([await page.inputValue('#dateFrom'), await page.inputValue('#dateTo')], [y + '-01-02', y + '-12-31']);
  await page.click('#dateApply');
  assert.equal(await b.text('#dateBtn'), '📅 Jan 2 – Dec 31 ▾');
  await b.close();
});

// The engine's own date picker (WebKitGTK's: a GTK calendar in the host's process)
// takes its names from the process's time locale, fixed when its first calendar is
// made. Each case is a host of its own, started in a time locale, showing the page
// in a language; the picker must look as in a host started in the page's language.
test('the date picker speaks the page\'s language', { skip: engine !== 'webkit' && 'the picker is the engine\'s own' }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-picker-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  try {
    execFileSync('localedef', ['-i', 'fil_PH', '-f', 'UTF-8', path.join(dir, 'fil_PH.UTF-8')], { stdio: 'ignore' });
  } catch {
    t.skip('no Tagalog locale can be made here (localedef and the locales package)');
    return;
  }
  const shot = async (timeLocale, language) => {
    const host = await webkit.startHost({ LOCPATH: dir, LC_ALL: '', LANG: '', LC_TIME: timeLocale });
    try {
      const b = await openBoard({ engine: 'webkit', host, report: env.report }, { state: F.state({ settings: { openTab: 'clips', language } }) });
      await b.page.click('#dateBtn');
      await b.page.fill('#dateFrom', '2026-03-15');
      await b.page.click('#dateFrom');
      const file = path.join(dir, `${timeLocale} ${language}.png`);
      assert.deepEqual(await host.send('picker', { path: file }), { year: 2026, month: 3, day: 15 });
      return fs.readFileSync(file);
    } finally {
      await host.close();
    }
  };
  const english = await shot('C.UTF-8', 'en');
  const tagalog = await shot('fil_PH.UTF-8', 'tl');
  assert.notDeepEqual(english, tagalog, 'the two languages draw differently');
  assert.deepEqual(await shot('C.UTF-8', 'tl'), tagalog, 'a Tagalog page on an English system');
  assert.deepEqual(await shot('fil_PH.UTF-8', 'en'), english, 'an English page on a Tagalog system');
});

test('"opened" keeps what the user did after the window showed', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'tiles' } }) });
  const { page } = b;
  // The window maps (the page becomes visible) and the user's Tab beats "opened" to the page.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.locator('#search').focus();
  await page.keyboard.press('Tab');
  assert.ok(await page.locator('#clipsView').isVisible());
  await b.emit('opened');
  await page.waitForTimeout(60);
  assert.ok(await page.locator('#clipsView').isVisible(), 'the Tab is not undone');
  // The next opening with no act first starts from the stored tab again.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await b.emit('opened');
  assert.ok(await page.locator('#tilesView').isVisible(), 'back on the stored tab');
  await b.close();
});

test('"opened" resets the view', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
  const { page } = b;
  await page.locator('#copiedChips .chip', { hasText: 'Links' }).click();
  await page.fill('#search', 'x');
  await page.fill('#copiedSearch', 'y');
  await page.click('.tab[data-tab=tiles]');
  await page.click('#settingsBtn');
  await b.emit('opened');
  assert.ok(await page.locator('#settingsVeil').isHidden());
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.inputValue('#copiedSearch'), '');
  assert.ok(await page.locator('#clipsView').isVisible(), 'back on the stored tab');
  assert.equal(await page.locator('#copiedChips .chip.on').innerText(), 'Links', 'chips stay');
  await page.waitForFunction(() => document.activeElement.id === 'search');
  await b.close();
});
