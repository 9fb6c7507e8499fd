// Tiles and clipboard views: what is drawn from the state, search, filters,
// bad input, and the page running under its security policy.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, afterFrame, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const texts = async (page, sel) => { await afterFrame(page); return page.locator(sel).allInnerTexts(); };

test('tiles view', async (t) => {
  const b = await openBoard(env);
  const { page } = b;
  await t.test('pinned group first with the pinned count, then the others', async () => {
    assert.deepEqual(await texts(page, '.secHead'), ['📌 Pinned  1 / 10', 'All Tiles']);
    assert.deepEqual(await texts(page, '.tile .tTitle'), ['Welcome reply', 'Follow-up', 'Address']);
    assert.equal(await page.locator('.tile').first().getAttribute('draggable'), 'true');
  });
  await t.test('search narrows, counts every pinned tile and turns dragging off', async () => {
    await page.fill('#search', 'THANKS');
    assert.deepEqual(await texts(page, '.tile .tTitle'), ['Welcome reply']);
    assert.equal(await page.locator('.tile').first().getAttribute('draggable'), null);
    assert.equal(await page.locator('.tile').first().getAttribute('title'), null);
    await page.fill('#search', 'mabini');
    assert.deepEqual(await texts(page, '.tile .tTitle'), ['Address']);
    assert.equal(await page.locator('.secHead').count(), 0);
    await page.fill('#search', 'zzz');
    assert.equal(await b.text('.empty'), 'Nothing matches.');
  });
  await t.test('list view rows carry the stripe and one-line text', async () => {
    await page.fill('#search', '');
    await b.emit('state', F.state({ settings: { tilesView: 'list' } }));
    assert.equal(await page.locator('#tilesView.list .row').count(), 3);
    assert.equal((await texts(page, '.row .rText'))[2], 'Unit 4, 12 Mabini St. Makati');
    assert.ok(await page.locator('#viewSwitch [data-view=list]').evaluate((e) => e.classList.contains('on')));
  });
  await t.test('same category gives the same colour', async () => {
    await b.emit('state', F.state({ tiles: [F.tile('a', 'One', 'x', { category: 'Work' }), F.tile('b', 'Two', 'y', { category: ' work ' })] }));
    const bgs = await page.locator('.tile').evaluateAll((els) => els.map((e) => e.style.background));
    assert.equal(bgs[0], bgs[1]);
  });
  await b.close();
});

test('tiles view empty and signed-out cards', async () => {
  const b = await openBoard(env, { state: F.state({ tiles: [] }) });
  assert.match(await b.text('.empty'), /^No saved Tiles yet/);
  await b.emit('state', F.state({ signedIn: false, signingIn: true }));
  assert.equal(await b.text('.signedOut h3'), 'Sign in to see your Tiles');
  assert.ok(await b.page.locator('.signedOut .google').isDisabled());
  assert.equal(await b.text('.signedOut .google span:last-child'), 'Finish signing in in your browser…');
  assert.equal(await b.text('#status'), 'Finish signing in in your browser…');
  await b.close();
});

test('sign-in button', async () => {
  const b = await openBoard(env, { state: F.state({ signedIn: false }) });
  await b.page.click('.signedOut .google');
  await b.page.waitForFunction(() => !document.querySelector('#toast').hidden);
  assert.equal(await b.toast(), 'Your browser opened. Pick your Google account there.');
  await b.answer('sign_in', { reject: 'The sign-in port is busy.' });
  await b.page.click('.signedOut .google');
  await b.page.waitForFunction(() => document.querySelector('#toast').textContent === 'The sign-in port is busy.');
  await b.page.waitForTimeout(50);
  assert.equal(await b.toast(), 'The sign-in port is busy.');
  await b.close();
});

test('clipboard columns', async (t) => {
  const now = Date.now();
  const clips = [
    F.clip('n1', 'from the laptop', { createdAt: now - 10000, deviceId: 'desk-laptop', deviceName: 'LAPTOP' }),
    F.clip('n2', 'https://a.example', { createdAt: now - 20000 }),
    F.clip('n3', 'line\nline\nline\nline', { createdAt: now - 3 * F.DAY, deviceId: 'desk-laptop', deviceName: '' }),
    F.clip('p1', 'pinned text', { pinned: true, pinOrder: 2, title: 'Bank' }),
    F.clip('p2', 'https://pinned.example', { pinned: true, pinOrder: 1 })
  ];
  const b = await openBoard(env, { state: F.state({ clips, settings: { openTab: 'clips' } }) });
  const { page } = b;
  const copied = () => texts(page, '#copiedList .clip .cText');
  const pinned = () => texts(page, '#pinnedList .clip .cText');

  await t.test('columns, counts, day headings, device labels and the NEW badge', async () => {
    assert.equal(await b.text('#pinnedCount'), '2 / 25');
    assert.equal(await b.text('#copiedCount'), '3');
    assert.deepEqual(await pinned(), ['https://pinned.example', 'pinned text']);
    assert.deepEqual(await copied(), ['📝 from the laptop', '🔗 https://a.example', '📝 line\nline\nline\nline']);
    const heads = await texts(page, '.dayHead');
    assert.equal(heads[0], 'Today');
    assert.equal(heads.length, 2);
    assert.deepEqual(await texts(page, '#copiedList .dev'), ['LAPTOP', 'This PC', 'Other device']);
    assert.equal(await page.locator('#copiedList .clip.fresh .badge').count(), 1);
    const own = await page.locator('#copiedList .clip .stripe').nth(1).evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(own, 'rgb(139, 92, 246)');
  });
  await t.test('chips', async () => {
    const cases = [
      ['#copiedChips', 'This PC', copied, ['🔗 https://a.example']],
      ['#copiedChips', 'Other devices', copied, ['📝 from the laptop', '📝 line\nline\nline\nline']],
      ['#copiedChips', 'Links', copied, ['🔗 https://a.example']],
      ['#copiedChips', 'Long', copied, ['📝 line\nline\nline\nline']],
      ['#pinnedChips', 'Links', pinned, ['https://pinned.example']],
      ['#pinnedChips', 'Text', pinned, ['pinned text']],
      ['#pinnedChips', 'Titled', pinned, ['pinned text']]
    ];
    for (const [row, chip, read, want] of cases) {
      await page.locator(row + ' .chip', { hasText: chip }).click();
      assert.deepEqual(await read(), want, chip);
      assert.equal(await page.locator(row + ' .chip.on').innerText(), chip);
    }
    assert.equal(await b.text('#copiedCount'), '1 / 3');
    assert.equal(await page.locator('#pinnedList .handle').count(), 0, 'no dragging under a chip');
    await page.locator('#copiedChips .chip', { hasText: 'All' }).click();
    await page.locator('#pinnedChips .chip', { hasText: 'All' }).click();
  });
  await t.test('main search covers both columns and pinned titles; Copied search only its column', async () => {
    await page.fill('#search', 'bank');
    assert.deepEqual(await pinned(), ['pinned text']);
    assert.deepEqual(await copied(), []);
    assert.equal(await b.text('#copiedList .empty'), 'Nothing matches.');
    await page.fill('#search', '');
    await page.fill('#copiedSearch', 'LINE');
    assert.deepEqual(await copied(), ['📝 line\nline\nline\nline']);
    assert.equal((await pinned()).length, 2);
    await page.fill('#copiedSearch', '');
  });
  await t.test('date filter: quick ranges, custom range and reset', async () => {
    await page.click('#dateBtn');
    assert.ok(await page.locator('#datePop').isVisible());
    await page.locator('#dateQuick button', { hasText: 'Today' }).click();
    assert.ok(await page.locator('#datePop').isHidden());
    assert.equal(await b.text('#dateBtn'), '📅 Today ▾');
    assert.equal((await copied()).length, 2);
    const d = new Date(now - 3 * F.DAY);
    const iso = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    await page.click('#dateBtn');
    await page.fill('#dateFrom', iso);
    await page.fill('#dateTo', iso);
    await page.click('#dateApply');
    assert.deepEqual(await copied(), ['📝 line\nline\nline\nline']);
    assert.match(await b.text('#dateBtn'), /^📅 \w{3} \d+ – \w{3} \d+ ▾$/);
    await page.click('#dateBtn');
    await page.fill('#dateTo', '');
    await page.click('#dateApply');
    assert.equal((await copied()).length, 3, 'a range with only a start has no end');
    await page.click('#dateBtn');
    await page.mouse.click(5, 300);
    assert.ok(await page.locator('#datePop').isHidden(), 'a press outside closes it');
    await page.click('#dateBtn');
    await page.click('#dateClear');
    assert.equal(await b.text('#dateBtn'), '📅 Date ▾');
  });
  await t.test('empty columns', async () => {
    await b.emit('state', F.state({ clips: [] }));
    assert.equal(await b.text('#pinnedList .empty'), 'Pin the copies you use often and they stay here.');
    assert.equal(await b.text('#copiedList .empty'), 'Copy any text and it shows up here.');
  });
  await b.close();
});

// Redraws keep the items whose clip did not change; whatever came before, the
// columns must read exactly as on a page that drew the last state once.
test('redrawn columns match a page that drew the state once', async () => {
  // Times far from where their labels change, so both pages read the same.
  const now = Date.now();
  const base = [
    F.clip('a', 'Meeting moved to 3 PM', { createdAt: now - 3 * F.HOUR }),
    F.clip('b', 'https://example.com/docs', { createdAt: now - 5 * F.HOUR, deviceId: 'desk-laptop', deviceName: 'LAPTOP' }),
    F.clip('c', 'ana@example.com', { createdAt: now - 2 * F.DAY }),
    F.clip('d', 'from home', { createdAt: now - 3 * F.DAY, deviceId: 'desk-home', deviceName: 'HOME' }),
    F.clip('p', 'pinned one', { createdAt: now - 3 * F.DAY, pinned: true, pinOrder: 0, title: 'Bank' }),
    F.clip('q', 'pinned two', { createdAt: now - 4 * F.DAY, pinned: true, pinOrder: 1, deviceId: 'desk-home', deviceName: 'HOME' })
  ];
  const change = (id, over) => base.map((c) => (c.clientId === id ? { ...c, ...over } : c));
  // name, clips (or a function making them at that step), settings, main search, Copied search
  const steps = [
    ['first draw', base],
    ['a text changes', change('a', { text: 'Lunch at noon' })],
    ['a title changes', change('p', { title: 'Savings' })],
    ['a title is removed', change('p', { title: '' })],
    ['a device name changes', change('b', { deviceName: 'HOME' })],
    ['a clip is pinned', change('a', { pinned: true, pinOrder: 2 })],
    ['the pinned order changes', change('q', { pinOrder: -1 })],
    ['a copy from another device arrives',
      () => [F.clip('n', 'just now', { createdAt: Date.now(), deviceId: 'desk-laptop', deviceName: 'LAPTOP' }), ...base]],
    ['a clip is deleted', base.filter((c) => c.clientId !== 'b')],
    ['the language changes', base, { language: 'tl' }],
    ['and back', base],
    ['search finds nothing yet', base, {}, 'lunch'],
    ['the searched text arrives under the same id', change('a', { text: 'Lunch at noon' }), {}, 'lunch'],
    ['the old text is no longer found', change('a', { text: 'Lunch at noon' }), {}, 'meeting'],
    ['search by a title not yet given', base, {}, 'savings'],
    ['the title arrives', change('p', { title: 'Savings' }), {}, 'savings'],
    ['search widens again', base, {}, ''],
    ['Copied search', base, {}, '', 'EXAMPLE'],
    ['a malformed state repeats a clip', [...base, base[0]]]
  ];
  // The selection and the near-view mark follow the pointer and an observer's timing, not the state.
  const columns = (page) => page.evaluate(() => ['pinnedList', 'copiedList', 'pinnedCount', 'copiedCount']
    .map((id) => document.getElementById(id).innerHTML.replace(/ sel"/g, '"').replace(/ data-near=""/g, '')));
  const show = async (page, q = '', cq = '') => {
    await page.fill('#search', q);
    await page.fill('#copiedSearch', cq);
  };
  const b = await openBoard(env, { state: F.state({ clips: [], settings: { openTab: 'clips' } }) });
  for (const [name, clips, settings = {}, q, cq] of steps) {
    const state = F.state({ clips: typeof clips === 'function' ? clips() : clips, settings: { openTab: 'clips', ...settings } });
    await show(b.page, q, cq);
    await b.emit('state', state);
    const once = await openBoard(env, { state });
    await show(once.page, q, cq);
    assert.deepEqual(await columns(b.page), await columns(once.page), name);
    await once.close();
  }
  assert.deepEqual(await texts(b.page, '#copiedList .cText'),
    ['📝 Meeting moved to 3 PM', '🔗 https://example.com/docs', '✉️ ana@example.com', '📝 from home', '📝 Meeting moved to 3 PM']);
  assert.deepEqual(b.errors, []);
  await b.close();
});

// The items and chips a redraw keeps must not keep the focus either: a pressed
// button loses it, as it did when every redraw built new ones.
test('a pressed button in the columns does not keep the focus', async () => {
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' } }) });
  const { page } = b;
  const focused = () => page.evaluate(() => (document.activeElement.className || '') + ' ' + document.activeElement.tagName);
  await page.locator('#copiedList .clip').first().hover();
  await page.locator('#copiedList .clip').first().locator('.act', { hasText: '⧉' }).click();
  assert.equal(await focused(), 'act BUTTON');
  await b.emit('state', F.state({ settings: { openTab: 'clips' } }));
  assert.equal(await focused(), 'bg-light BODY');
  await page.locator('#copiedChips .chip', { hasText: 'Links' }).click();
  assert.equal(await focused(), 'bg-light BODY');
  await b.close();
});

test('bad input renders as text, cut, and never throws', async (t) => {
  const big = 'A'.repeat(65535);
  const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
  const rtl = 'שלום עולם e\u0301\u0301\u0301 ‮reversed';
  const clips = [F.clip('x1', big), F.clip('x2', evil, { deviceName: evil, deviceId: 'evil' }), F.clip('x3', rtl, { pinned: true, title: '' })];
  const tiles = [F.tile('t1', evil, big, { category: evil })];
  const b = await openBoard(env, { state: F.state({ clips, tiles, settings: { openTab: 'clips' } }) });
  const { page } = b;
  await t.test('markup-looking text is shown, not parsed', async () => {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#copiedList img, #tilesView img[src=x]').count(), 0);
    assert.ok((await b.text('#copiedList')).includes('<script>'));
  });
  await t.test('a 64 KB text is cut for display but pasted whole', async () => {
    const len = await page.locator('#copiedList .cText').first().evaluate((e) => e.textContent.length);
    assert.ok(len < 1000, 'display length ' + len);
    await page.locator('#copiedList .clip').first().click();
    const paste = (await b.calls('paste_text')).pop();
    assert.equal(paste.args.text.length, 65535);
  });
  await t.test('malformed and partial payloads', async () => {
    const payloads = [
      null, 'nonsense', [], {},
      { clips: [null, 3, 'x', { text: 5, createdAt: 'soon', pinned: 'yes' }], tiles: {}, settings: null },
      { clips: [{ clientId: 'k', pinned: true, pinOrder: 'a', title: 7 }], tiles: [{ id: null }], signedIn: true, update: 'x', hotkeys: 'no' },
      { settings: { language: 'tl', background: 42, tilesView: null }, locked: 'yes', maxPinnedClips: 'many' }
    ];
    for (const p of payloads) {
      await b.emit('state', p);
      await page.click('.tab[data-tab=tiles]');
      await page.click('.tab[data-tab=clips]');
      await page.click('#settingsBtn');
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(b.errors, []);
    assert.equal(await b.text('#pinnedCount'), '0 / 25');
  });
  await b.close();
});

test('security policy is enforced and the page works under it', async () => {
  // An extra page on the same origin that carries an inline script.
  const inline = '<!DOCTYPE html><body><script>window.__inline = 1</script><div id=s style="color: red">x</div></body>';
  const { startPageServer } = require('./support/servers');
  const pages = await startPageServer(env.report.origin, { '/inline.html': inline });
  const context = await env.browser.newContext();
  const page = await context.newPage();
  await page.goto(pages.origin + '/inline.html');
  assert.equal(await page.evaluate(() => window.__inline), undefined, 'inline script blocked');
  assert.equal(await page.locator('#s').evaluate((e) => getComputedStyle(e).color), 'rgb(255, 0, 0)', 'inline style allowed');
  await context.close();
  await pages.close();

  const b = await openBoard(env);
  assert.deepEqual(b.errors, [], 'no policy violation on the board');
  const font = await b.page.evaluate(() => getComputedStyle(document.body).fontFamily);
  assert.match(font, /^"Segoe UI", system-ui/);
  await b.close();
});

test('status line and toasts', async () => {
  const b = await openBoard(env, { state: F.state({ status: 'Offline, will retry' }) });
  assert.equal(await b.text('#status'), 'Offline, will retry');
  assert.ok(await b.page.locator('#dot.warn').count());
  await b.emit('state', F.state({ status: 'Token refused by server' }));
  assert.equal(await b.text('#status'), 'Token refused by server');
  assert.ok(await b.page.locator('#dot.bad').count());
  await b.emit('toast', 'First');
  await b.page.waitForTimeout(2500);
  await b.emit('toast', 'Second');
  await b.page.waitForTimeout(2000);
  assert.equal(await b.toast(), 'Second', 'the second toast restarted the timer');
  await b.page.waitForFunction(() => document.querySelector('#toast').hidden, null, { timeout: 3000 });
  await b.close();
});

test('backdrop picture follows the background mode', async () => {
  const b = await openBoard(env);
  const pic = 'data:image/bmp;base64,Qk0eAAAAAAAAABoAAAAMAAAAAQABAAEAGAAAAP8A';
  await b.emit('backdrop', pic);
  const on = () => b.page.locator('#backdrop').evaluate((e) => e.classList.contains('on'));
  assert.equal(await on(), true);
  for (const bg of ['strong', 'clear']) {
    await b.emit('state', F.state({ settings: { background: bg } }));
    assert.equal(await on(), false, bg);
    assert.match(await b.page.locator('#backdrop').evaluate((e) => e.style.backgroundImage), /^url\("data:image\/bmp/);
  }
  assert.ok(await b.page.locator('body.bg-clear').count());
  await b.emit('backdrop', null);
  assert.equal(await b.page.locator('#backdrop').evaluate((e) => e.style.backgroundImage), '');
  await b.close();
});

test('narrow windows', async () => {
  const cases = [
    [1600, true, true],
    [1400, false, true],
    [1100, false, false]
  ];
  for (const [width, hints, word] of cases) {
    const b = await openBoard(env, { viewport: { width, height: 800 } });
    assert.equal(await b.page.locator('#hints').isVisible(), hints, 'hints at ' + width);
    assert.equal(await b.page.locator('.brand .word').isVisible(), word, 'brand word at ' + width);
    const noScroll = await b.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);
    assert.ok(noScroll, 'no horizontal overflow at ' + width);
    await b.close();
  }
});
