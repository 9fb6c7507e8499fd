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
  // A right-to-left title sits at the right, where its text below starts too.
  const ends = await b.page.locator('#pinnedList .clip').evaluate((item) => {
    const textEnd = (e) => { const r = document.createRange(); r.selectNodeContents(e); return r.getBoundingClientRect().right; };
    return { title: textEnd(item.querySelector('.titleBtn')), line: item.querySelector('.titleLine').getBoundingClientRect().right };
  });
  assert.ok(Math.abs(ends.title - ends.line) <= 2, `title ends at ${ends.title}, its line at ${ends.line}`);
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

// Items far down a list skip layout until they come near; a fast wheel flick
// must still find every card it brings into view drawn, in every frame.
test('fast wheel scrolling through 200 clips shows no empty card', async () => {
  const now = Date.now();
  const clips = Array.from({ length: 200 }, (_, i) => F.clip('w' + i, i + ' ' + 'lorem ipsum dolor sit amet '.repeat(8 + (i % 5)),
    { createdAt: now - i * 60e3, pinned: i < 20, pinOrder: i, title: i < 20 ? 'Title ' + i : '' }));
  const b = await openBoard(env, { state: F.state({ settings: { openTab: 'clips' }, clips }) });
  const { page } = b;
  await afterFrame(page);
  // After each frame's painting: cards inside the list's visible part whose
  // content was skipped. A frame that jumped more than the list's height is left
  // out (a machine too busy to draw while the wheel turns).
  const list = await page.evaluate(() => {
    const l = document.getElementById('copiedList');
    window.__empty = [];
    window.__watching = true;
    let last = l.scrollTop;
    const look = () => {
      const box = l.getBoundingClientRect();
      if (Math.abs(l.scrollTop - last) < box.height) {
        for (const c of l.querySelectorAll('.clip')) {
          const r = c.getBoundingClientRect();
          if (r.bottom > box.top && r.top < box.bottom && !c.querySelector('.cText').checkVisibility({ contentVisibilityAuto: true })) {
            window.__empty.push('clip ' + c.querySelector('.cText').textContent.split(' ')[1] + ' at ' + Math.round(l.scrollTop));
          }
        }
      }
      last = l.scrollTop;
    };
    const frame = () => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { look(); if (window.__watching) frame(); };
      ch.port2.postMessage(0);
    });
    frame();
    const r = l.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), height: r.height };
  });
  const scrollTop = () => page.evaluate(() => document.getElementById('copiedList').scrollTop);
  // A busy machine may take a while to start the scroll a wheel turn asks for.
  const moved = async (from) => {
    for (let i = 0; i < 200; i++) {
      const at = await page.evaluate(() => { const l = document.getElementById('copiedList'); return { top: l.scrollTop, end: l.scrollHeight - l.clientHeight }; });
      if (at.top !== from || at.top >= at.end - 1) return;
      await page.waitForTimeout(50);
    }
  };
  // Until the scroll comes to rest, then two frames more for what that rest set off.
  const rest = async () => {
    let top = -1;
    for (let still = 0; still < 5;) {
      await page.waitForTimeout(60);
      const now = await scrollTop();
      still = now === top ? still + 1 : 0;
      top = now;
    }
    await afterFrame(page);
    await afterFrame(page);
    return top;
  };
  // Whether a card shows in a frame depends on how the frames fall; what does
  // not: at rest, every card one wheel step from the visible part must already
  // be laid out, or the next step shows it empty.
  const unready = (reach) => page.evaluate((reach) => {
    const l = document.getElementById('copiedList');
    const box = l.getBoundingClientRect();
    const cards = Array.from(l.querySelectorAll('.clip')).filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top - reach && r.top < box.bottom + reach && !c.querySelector('.cText').checkVisibility({ contentVisibilityAuto: true });
    }).map((c) => 'clip ' + c.querySelector('.cText').textContent.split(' ')[1] + ' at ' + Math.round(l.scrollTop));
    return { top: l.scrollTop, cards };
  }, reach);
  await page.mouse.move(list.x, list.y);
  await page.mouse.wheel(0, 100);
  await moved(0);
  const step = Math.min(await rest(), list.height);
  assert.ok(step > 0, 'a wheel step scrolls the list');
  let top = step;
  const notReady = [];
  for (let i = 0; i < 8; i++) {
    await page.mouse.wheel(0, 2500);
    await moved(top);
    for (let at = null; !at || at.top !== top;) {
      top = await rest();
      at = await unready(step);
      if (at.top === top) notReady.push(...at.cards);
    }
  }
  const empty = await page.evaluate(() => { window.__watching = false; return window.__empty; });
  assert.ok(top > 10 * list.height, `the list scrolled through its far items (to ${top})`);
  assert.deepEqual(notReady, [], `cards within a wheel step (${Math.round(step)} px) of the visible part are laid out`);
  assert.deepEqual(empty, []);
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

test("settings rows: the PIN row's label and the rows' buttons keep one line", async () => {
  const statuses = ['', 'latest', 'error', 'ready', 'available'];
  for (const language of LANGUAGES) {
    for (const width of [800, 1366]) {
      for (const status of statuses) {
        const state = F.state({ settings: { language, pinEnabled: true, pinLockMinutes: 90 }, update: { status, version: '0.4.10', notes: '', progress: 0, dismissed: true, lastCheck: 0 } });
        const b = await openBoard(env, { state, viewport: { width, height: 800 } });
        await b.page.click('#settingsBtn');
        await afterFrame(b.page);
        const at = `${language} ${width}px ${status || 'idle'}`;
        for (const sel of ['#pinAfterRow > span:first-child', '#updBtn', '#pinChange']) {
          const lines = await b.page.locator(sel).evaluate((e) => {
            const r = document.createRange();
            r.selectNodeContents(e);
            return new Set(Array.from(r.getClientRects()).map((x) => Math.round(x.top))).size;
          });
          assert.equal(lines, 1, `${sel} on one line at ${at}`);
        }
        const row = await rect(b.page, '#pinAfterRow');
        for (const sel of ['#pinMode', '#pinAmount', '#pinUnit']) {
          const r = await rect(b.page, sel);
          assert.ok(r.left >= row.left && r.right <= row.right, `${sel} inside its row at ${at}`);
        }
        await b.close();
      }
    }
  }
});

test('the update banner covers none of the board', async () => {
  const update = { status: 'available', version: '0.4.0', notes: 'Faster sync', progress: 0, dismissed: false, lastCheck: 0 };
  const overlap = (a, c) => a.left < c.right && c.left < a.right && a.top < c.bottom && c.top < a.bottom;
  for (const language of LANGUAGES) {
    for (const width of WIDTHS) {
      for (const openTab of ['tiles', 'clips']) {
        const b = await openBoard(env, { state: F.state({ update, settings: { language, openTab } }), viewport: { width, height: 700 } });
        await afterFrame(b.page);
        const banner = await rect(b.page, '#updBanner');
        const parts = openTab === 'clips' ? ['#pinnedCol .colHead', '#copiedCol .colHead', '.bar .tabs', '.searchBox'] : ['#tilesView .secHead', '#tilesView .tile', '.bar .tabs'];
        for (const sel of parts) assert.ok(!overlap(banner, await rect(b.page, sel)), `${sel} clear of the banner at ${language} ${width}px`);
        await b.close();
      }
    }
  }
});

test('narrow windows: device names and search hints are not cut short', async () => {
  const widthOf = (page, sel) => page.locator(sel).evaluate((e) => {
    const c = document.createElement('canvas').getContext('2d');
    c.font = getComputedStyle(e).font;
    return { room: e.clientWidth - parseFloat(getComputedStyle(e).paddingLeft) - parseFloat(getComputedStyle(e).paddingRight), text: c.measureText(e.placeholder).width };
  });
  for (const language of LANGUAGES) {
    for (const [width, height] of [[800, 600], [1024, 700], [1366, 768]]) {
      for (const openTab of ['tiles', 'clips']) {
        const b = await openBoard(env, { state: F.state({ settings: { language, openTab } }), viewport: { width, height } });
        await afterFrame(b.page);
        const at = `${language} ${width}px ${openTab}`;
        const fields = openTab === 'clips' ? ['#search', '#copiedSearch'] : ['#search'];
        for (const sel of fields) {
          const w = await widthOf(b.page, sel);
          assert.ok(w.text <= w.room, `${sel}'s hint fits (${Math.round(w.text)} in ${Math.round(w.room)}) at ${at}`);
        }
        if (openTab === 'clips') {
          const pills = await b.page.locator('.dev').evaluateAll((els) => els.map((e) => e.scrollWidth - e.clientWidth));
          assert.ok(pills.length >= 4);
          assert.deepEqual(pills.filter((cut) => cut > 0), [], `short device names whole at ${at}`);
        }
        await b.close();
      }
    }
  }
});

test('device pills: white text reads at 4.5:1 on every device colour', async () => {
  const rgb = (s) => s.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const lum = (c) => {
    const l = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  };
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const clips = Array.from({ length: 24 }, (_, i) => F.clip('d' + i, 'from device ' + i, { deviceId: 'desk-' + i, deviceName: 'PC ' + i }))
    .concat([F.clip('own', 'mine')]);
  const b = await openBoard(env, { state: F.state({ clips, settings: { openTab: 'clips' } }) });
  await afterFrame(b.page);
  const seen = await b.page.locator('#copiedList .clip').evaluateAll((els) => els.map((e) => ({
    stripe: getComputedStyle(e.querySelector('.stripe')).backgroundColor,
    pill: getComputedStyle(e.querySelector('.dev')).backgroundColor,
    text: getComputedStyle(e.querySelector('.dev')).color
  })));
  assert.equal(new Set(seen.map((s) => s.stripe)).size, 7, 'all six device colours and this PC\'s are drawn');
  for (const s of seen) {
    assert.ok(ratio(rgb(s.pill), rgb(s.text)) >= 4.5, `${s.text} on ${s.pill} (stripe ${s.stripe}): ${ratio(rgb(s.pill), rgb(s.text)).toFixed(2)}:1`);
  }
  await b.close();
});

test("the tutorial's buttons stay put from step to step", async () => {
  for (const language of LANGUAGES) {
    for (const [width, height] of [[800, 600], [1366, 768]]) {
      const b = await openBoard(env, { state: F.state({ settings: { language, tutorialDone: false } }), viewport: { width, height } });
      const places = new Set();
      for (let step = 0; step < 5; step++) {
        await afterFrame(b.page);
        const r = await rect(b.page, '#tourNext');
        places.add(Math.round(r.top));
        const text = await b.page.locator('#tourText').evaluate((e) => e.scrollHeight <= e.clientHeight + 1);
        assert.ok(text, `step ${step + 1}'s text is whole at ${language} ${width}px`);
        if (step < 4) await b.page.click('#tourNext');
      }
      assert.equal(places.size, 1, `Next at one height in every step at ${language} ${width}px: ${[...places]}`);
      await b.close();
    }
  }
});

test('while locked nothing of the board shows behind the PIN card', async () => {
  for (const over of [{ locked: true, settings: { pinEnabled: true } }, { signedIn: false, tiles: [], locked: true, settings: { pinEnabled: true } }]) {
    const b = await openBoard(env, { state: F.state(over) });
    await afterFrame(b.page);
    const shown = () => b.page.evaluate(() => ['.bar', '#tilesView', '.foot', '#search', '.searchBox']
      .filter((s) => getComputedStyle(document.querySelector(s)).visibility !== 'hidden'));
    assert.deepEqual(await shown(), []);
    assert.ok(await b.page.locator('#pinPad').isVisible());
    await b.emit('state', F.state({ ...over, locked: false }));
    await afterFrame(b.page);
    assert.equal((await shown()).length, 5, 'the board is back once unlocked');
    await b.close();
  }
});

test('on Linux the texts that name Windows name what is true there', async () => {
  const texts = (page) => page.evaluate(() => ({
    start: document.querySelector('[data-i18n=startWin]').textContent,
    info: document.querySelector('[data-i18n=includeInfo]').textContent,
    signedOut: document.querySelector('#tilesView .signedOut p').textContent
  }));
  const want = {
    linux: {
      en: { start: 'Start when I log in', info: 'Include app info (version, system, sync status). Never your clipboard content.',
        signedOut: 'Use the same Google account on every PC and every user account. Your copies sync in about 2 seconds.' },
      tl: { start: 'Buksan pag nag-log in ako', info: 'Isama ang app info (bersyon, system, sync status). Hindi kasama ang laman ng clipboard mo.',
        signedOut: 'Gamitin ang parehong Google account sa bawat PC at bawat user account. Nagsi-sync ang mga kopya mo sa loob ng mga 2 segundo.' }
    },
    windows: {
      en: { start: 'Start with Windows', info: 'Include app info (version, Windows, sync status). Never your clipboard content.',
        signedOut: 'Use the same Google account on every PC and Windows user. Your copies sync in about 2 seconds.' },
      tl: { start: 'Buksan kasabay ng Windows', info: 'Isama ang app info (bersyon, Windows, sync status). Hindi kasama ang laman ng clipboard mo.',
        signedOut: 'Gamitin ang parehong Google account sa bawat PC at Windows user. Nagsi-sync ang mga kopya mo sa loob ng mga 2 segundo.' }
    }
  };
  for (const os of ['linux', 'windows']) {
    for (const language of LANGUAGES) {
      const context = { ...F.context, appInfo: { ...F.context.appInfo, os } };
      const b = await openBoard(env, { state: F.state({ signedIn: false, settings: { language } }), context });
      await b.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === 'report_context'));
      await afterFrame(b.page);
      assert.deepEqual(await texts(b.page), want[os][language], `${os} ${language}`);
      await b.close();
    }
  }
});

