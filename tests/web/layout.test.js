// Layout rules that broke at real window widths and in Tagalog: the update
// banner, the list view, one-line labels, the header, right-to-left texts and
// the first frame after the board opens.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openBoard, afterFrame, fixtures: F } = require('./support/board');

let env;
before(async () => { env = await setup(); });
after(() => env.close());

const WIDTHS = [800, 1024, 1366, 1600];
const LANGUAGES = ['en', 'tl'];
const rect = (page, sel) => page.locator(sel).first().evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});
const lineHeight = (page, sel) => page.locator(sel).first().evaluate((e) => parseFloat(getComputedStyle(e).lineHeight) || parseFloat(getComputedStyle(e).fontSize) * 1.4);

test('update banner stays inside the window with its buttons at every width', async () => {
  const notes = ('Faster sync, fewer clicks and many more improvements to the board. ').repeat(6).slice(0, 400);
  for (const language of LANGUAGES) {
    for (const width of WIDTHS) {
      const state = F.state({ settings: { language }, update: { status: 'available', version: '0.4.0', notes, progress: 0, dismissed: false, lastCheck: 0 } });
      const b = await openBoard(env, { state, viewport: { width, height: 700 } });
      await afterFrame(b.page);
      const at = `${language} ${width}px`;
      const banner = await rect(b.page, '#updBanner');
      assert.ok(banner.left >= 0 && banner.right <= width, `banner inside at ${at}`);
      for (const button of ['#updLater', '#updGo']) {
        const r = await rect(b.page, button);
        assert.ok(r.width > 0 && r.left >= banner.left && r.right <= banner.right, `${button} in reach at ${at}`);
      }
      const sub = await rect(b.page, '#updSub');
      assert.ok(sub.height < 1.5 * (await lineHeight(b.page, '#updSub')), `notes on one line at ${at}`);
      await b.close();
    }
  }
});

test('list view: one centred column of at most 1,180 px, groups alike, headings at its edge', async () => {
  for (const width of [1024, 1600, 2000]) {
    const b = await openBoard(env, { state: F.state({ settings: { tilesView: 'list' } }), viewport: { width, height: 800 } });
    await afterFrame(b.page);
    const style = await b.page.locator('#tilesView').evaluate((e) => {
      const s = getComputedStyle(e);
      return { display: s.display, padding: s.padding };
    });
    assert.equal(style.display, 'block', `the list view is no item list at ${width}px`);
    const groups = await b.page.locator('#tilesView .group').evaluateAll((els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right };
    }));
    const heads = await b.page.locator('#tilesView .secHead').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    assert.equal(groups.length, 2);
    assert.deepEqual(groups[0], groups[1], `pinned and other groups alike at ${width}px`);
    const inner = width - (width <= 1400 ? 72 : 128);
    assert.ok(Math.abs(groups[0].right - groups[0].left - Math.min(1180, inner)) <= 1, `column width at ${width}px`);
    assert.ok(Math.abs(groups[0].left + groups[0].right - width) <= 12, `centred at ${width}px`);
    for (const left of heads) assert.ok(Math.abs(left - groups[0].left) <= 6, `heading starts at the column's edge at ${width}px`);
    await b.close();
  }
});

test('header: the search box never slides under the tabs', async () => {
  for (const language of LANGUAGES) {
    for (const width of [800, 900, 930, 1024, 1100, 1366, 1600]) {
      const b = await openBoard(env, { state: F.state({ settings: { language } }), viewport: { width, height: 600 } });
      const search = await rect(b.page, '.searchBox');
      const tabs = await rect(b.page, '.tabs');
      const right = await rect(b.page, '.bar .right');
      assert.ok(search.right <= tabs.left, `search before the tabs at ${language} ${width}px`);
      assert.ok(tabs.right <= right.left, `tabs before the buttons at ${language} ${width}px`);
      assert.ok(search.width >= 120, `search still usable at ${language} ${width}px`);
      await b.close();
    }
  }
});

test('an item\'s time label stays on one line', async () => {
  const now = Date.now();
  const long = 'WORKSTATION-WITH-A-VERY-LONG-NAME · somebody.with.a.long.name';
  for (const language of LANGUAGES) {
    for (const width of [800, 1024, 1366]) {
      const state = F.state({
        settings: { language, openTab: 'clips' },
        clips: [
          F.clip('a', 'A text copied hours ago on another PC', { createdAt: now - 14 * 3600e3, deviceId: 'desk-x', deviceName: long }),
          F.clip('b', 'A pinned one', { pinned: true, createdAt: now - 14 * 3600e3, deviceId: 'desk-y', deviceName: long })
        ]
      });
      const b = await openBoard(env, { state, viewport: { width, height: 700 } });
      await afterFrame(b.page);
      const heights = await b.page.locator('.meta .time').evaluateAll((els) => els.map((e) => e.getClientRects().length));
      assert.equal(heights.length, 2);
      assert.deepEqual(heights, [1, 1], `one line box per label at ${language} ${width}px`);
      const lines = await b.page.locator('.meta .time').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || '18')));
      for (const l of lines) assert.ok(l < 1.5, `time on one line at ${language} ${width}px`);
      await b.close();
    }
  }
});

test('Tagalog, signed out: the account panel shows its whole heading', async () => {
  for (const width of [800, 1024]) {
    const b = await openBoard(env, { state: F.state({ signedIn: false, settings: { language: 'tl' } }), viewport: { width, height: 900 } });
    await b.page.click('#settingsBtn');
    await afterFrame(b.page);
    const name = await b.page.locator('#account .name').evaluate((e) => ({ text: e.innerText, cut: e.scrollWidth > e.clientWidth }));
    assert.equal(name.text, 'Hindi naka-sign in');
    assert.equal(name.cut, false, `heading not cut at ${width}px`);
    const button = await rect(b.page, '#account .google');
    const panel = await rect(b.page, '#account');
    assert.ok(button.right <= panel.right, `the Google button stays inside at ${width}px`);
    await b.close();
  }
});

test('right-to-left texts run in their own direction', async () => {
  const arabic = 'مرحبا بكم في لوحة النسخ';
  const state = F.state({
    settings: { openTab: 'clips' },
    clips: [F.clip('r', arabic, { deviceId: 'desk-r', deviceName: 'حاسوب المكتب' }), F.clip('l', 'Plain English'),
      F.clip('p', 'pinned', { pinned: true, title: 'עברית כותרת' })],
    tiles: [F.tile('t', 'عنوان', arabic), F.tile('u', 'Title', 'English text')]
  });
  const b = await openBoard(env, { state });
  await afterFrame(b.page);
  const dir = (sel) => b.page.locator(sel).evaluateAll((els) => els.map((e) => getComputedStyle(e).direction));
  assert.deepEqual(await dir('#copiedList .cText'), ['rtl', 'ltr']);
  assert.deepEqual(await dir('#copiedList .dev'), ['rtl', 'ltr']);
  assert.deepEqual(await dir('#pinnedList .titleBtn'), ['rtl']);
  await b.page.click('[data-tab=tiles]');
  await afterFrame(b.page);
  assert.deepEqual(await dir('.tile .tTitle'), ['rtl', 'ltr']);
  assert.deepEqual(await dir('.tile .tText'), ['rtl', 'ltr']);
  await b.close();
});

test('the first frame after opening: tab labels readable, nearby items drawn', async () => {
  const now = Date.now();
  const clips = Array.from({ length: 30 }, (_, i) => F.clip('c' + i, 'Copied text number ' + i, { createdAt: now - i * 60e3 }));
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' }, clips }) });
  const { page } = b;
  await page.click('[data-tab=tiles]');
  await afterFrame(page);
  // Opening resets the view to the Clipboard tab; read the labels in that same frame.
  const colours = await page.evaluate(() => {
    window.__bridge.emit('opened', null);
    const c = (sel) => getComputedStyle(document.querySelector(sel)).color;
    return { tiles: c('[data-tab=tiles]'), clips: c('[data-tab=clips]') };
  });
  assert.equal(colours.clips, 'rgb(255, 255, 255)');
  assert.notEqual(colours.tiles, 'rgb(255, 255, 255)', 'the unselected tab is not white on its pale pill');
  // New items in the first screenful carry their text in the frame they arrive in.
  const texts = await page.evaluate((more) => {
    window.__bridge.emit('state', more);
    const box = document.getElementById('copiedList').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#copiedList .clip')).filter((e) => e.getBoundingClientRect().top < box.bottom)
      .map((e) => e.querySelector('.cText').innerText);
  }, F.state({ settings: { openTab: 'clips' }, clips: clips.map((c) => ({ ...c, clientId: 'n' + c.clientId, text: 'New ' + c.text })) }));
  assert.ok(texts.length >= 3);
  for (const text of texts) assert.match(text, /^. New Copied text number \d+$/u);
  await b.close();
});

// The selection must read at a glance: it looks like no other mark (hover,
// pinned, NEW) on any of the three backgrounds.
test('the selection mark differs from every other mark', async () => {
  const now = Date.now();
  const mark = (page, sel, i) => page.locator(sel).nth(i).evaluate((e) => {
    const s = getComputedStyle(e);
    return [s.outlineStyle, s.outlineColor, s.outlineWidth, s.boxShadow].join(' | ');
  });
  const settle = (page) => page.waitForTimeout(200); // outline colours fade in 0.12 s
  for (const background of ['light', 'clear', 'strong']) {
    // Tiles: t1 pinned (selected first), t2 plain, t3 under the pointer.
    const b = await openBoard(env, { state: F.state({ settings: { background } }) });
    const { page } = b;
    await page.locator('.tile').nth(2).hover();
    await settle(page);
    const seen = { pinnedSel: await mark(page, '.tile', 0), plain: await mark(page, '.tile', 1), hover: await mark(page, '.tile', 2) };
    await page.focus('#search');
    await page.keyboard.press('ArrowRight');
    await settle(page);
    Object.assign(seen, { sel: await mark(page, '.tile', 1), pinned: await mark(page, '.tile', 0) });
    for (const s of ['sel', 'pinnedSel']) {
      for (const o of ['plain', 'hover', 'pinned']) assert.notEqual(seen[s], seen[o], `tile ${s} vs ${o} on ${background}`);
    }
    await b.close();

    // Clips: a NEW clip from another device first, then plain ones, the last under the pointer.
    const clips = [F.clip('f', 'just arrived', { createdAt: now - 5000, deviceId: 'desk-other', deviceName: 'LAPTOP' }),
      F.clip('a', 'older one', { createdAt: now - 60e3 }), F.clip('z', 'oldest', { createdAt: now - 120e3 })];
    const c = await openBoard(env, { state: F.state({ clips, settings: { background, openTab: 'clips' } }) });
    await c.page.locator('#copiedList .clip').nth(2).hover();
    await settle(c.page);
    const cs = { newSel: await mark(c.page, '#copiedList .clip', 0), plain: await mark(c.page, '#copiedList .clip', 1), hover: await mark(c.page, '#copiedList .clip', 2) };
    await c.page.focus('#search');
    await c.page.keyboard.press('ArrowDown');
    await settle(c.page);
    Object.assign(cs, { sel: await mark(c.page, '#copiedList .clip', 1), new: await mark(c.page, '#copiedList .clip', 0) });
    for (const s of ['sel', 'newSel']) {
      for (const o of ['plain', 'hover', 'new']) assert.notEqual(cs[s], cs[o], `clip ${s} vs ${o} on ${background}`);
    }
    await c.close();
  }
});
