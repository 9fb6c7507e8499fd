// Pure functions of the page and the string tables, under node.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.resolve(__dirname, '../../web');
// The pure layer's modules and the string tables; the page's other modules need a DOM.
const PURE = ['i18n.js', 'text.js', 'dates.js', 'model.js'];
let P = {};
let STRINGS = {};
test.before(async () => {
  for (const name of PURE) Object.assign(P, await import(path.join(WEB, name)));
  STRINGS = P.STRINGS;
});

test('string tables', async (t) => {
  await t.test('both languages hold the same keys', () => {
    assert.deepEqual(Object.keys(STRINGS.tl).sort(), Object.keys(STRINGS.en).sort());
  });
  await t.test('every key the page uses exists', () => {
    const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
    const js = fs.readdirSync(WEB).filter((f) => f.endsWith('.js')).map((f) => fs.readFileSync(path.join(WEB, f), 'utf8')).join('\n');
    const used = new Set();
    for (const m of js.matchAll(/\bt\(P, '([A-Za-z0-9]+)'[,)]/g)) used.add(m[1]);
    assert.ok(used.size > 40, "the scan finds the modules' keys");
    for (const m of html.matchAll(/data-i18n(?:-title)?="([^"]+)"/g)) used.add(m[1]);
    const missing = [...used].filter((k) => !(k in STRINGS.en));
    assert.deepEqual(missing, []);
  });
  await t.test('lookup falls back and fills placeholders once', () => {
    assert.equal(P.translate('tl', 'pinWrong', { n: 3 }), 'Mali ang PIN. 3 subok na lang.');
    assert.equal(P.translate('xx', 'justNow'), 'just now');
    assert.equal(P.translate('en', 'noSuchKey'), 'noSuchKey');
    assert.equal(P.translate('en', 'minAgo'), '{n} min ago');
    assert.equal(P.translate('en', 'thisDevice', { name: 'A $& B' }), 'This PC: A $& B');
  });
});

test('classification', () => {
  const long = 'x'.repeat(201);
  const cases = [
    // text, link, email, long, icon
    ['https://example.com/a?b=1', true, false, false, '🔗'],
    ['  www.example.com  ', true, false, false, '🔗'],
    ['HTTP://EXAMPLE.COM', true, false, false, '🔗'],
    ['https://example.com has a blank', false, false, false, '📝'],
    ['https://x.y/a;b{c}', true, false, false, '🔗'],
    ['ana.santos@example.com.ph', false, true, false, '✉️'],
    ['ana@example', false, false, false, '📝'],
    ['a@b@c.d', false, false, false, '📝'],
    ['const x = () => { return 1; };', false, false, false, '</>'],
    ['<div>hi</div>', false, false, false, '</>'],
    ['a < 3 and b', false, false, false, '📝'],
    ['Dear team;  please see the notes', false, false, false, '📝'],
    ['x'.repeat(100) + '\n' + 'y'.repeat(98) + '\n', false, false, false, '📝'],
    ['a\nb\nc\nd', false, false, true, '📝'],
    ['a\nb\nc', false, false, false, '📝'],
    ['x'.repeat(200), false, false, false, '📝'],
    [long, false, false, true, '📝'],
    [';'.repeat(2000), false, false, true, '📝']
  ];
  for (const [text, link, email, isLong, icon] of cases) {
    const label = JSON.stringify(text.slice(0, 40));
    assert.equal(P.isLink(text), link, 'link ' + label);
    assert.equal(P.isEmail(text), email, 'email ' + label);
    assert.equal(P.isLong(text), isLong, 'long ' + label);
    assert.equal(P.typeIcon(text), icon, 'icon ' + label);
  }
});

test('classification stays linear on 64 KB texts', () => {
  // A backtracking pattern would take seconds here; the test only has to end.
  const nasty = ['a@' + 'b.'.repeat(32000) + ' ', 'a'.repeat(65535), '  ' + 'w '.repeat(30000)];
  for (const text of nasty) { P.typeIcon(text); P.isLong(text); }
});

test('colours', async (t) => {
  await t.test('hash matches an exact 64-bit reference', () => {
    // The shift wraps inside 32 bits; the subtraction and addition are exact.
    const ref = (s) => {
      let h = 0n;
      for (let i = 0; i < s.length; i++) {
        h = BigInt.asIntN(32, BigInt.asIntN(32, h) << 5n) - h + BigInt(s.charCodeAt(i));
      }
      return Number(h);
    };
    for (const s of ['', 'a', 'work', 'general purpose', 'Ärger 😀', 'desk-' + 'Zq9'.repeat(7), 'é'.repeat(5000)]) {
      assert.equal(P.hashString(s), ref(s), s.slice(0, 20));
    }
    assert.equal(P.hashString('a'), 97);
  });
  await t.test('tile colour follows category, then title, then id', () => {
    const a = P.colorIndex({ category: 'Work', title: 'A', id: '1' });
    assert.equal(P.colorIndex({ category: ' work ', title: 'B', id: '2' }), a);
    assert.equal(P.colorIndex({ category: '', title: '', id: 'xyz' }), P.colorIndex({ category: 'xyz' }));
    assert.equal(P.colorIndex({}), P.colorIndex({ category: 'general' }));
  });
  await t.test('own clips are always violet', () => {
    assert.equal(P.deviceColor({ deviceId: 'me' }, 'me'), P.OWN_COLOR);
    assert.ok(P.DEVICE_COLORS.includes(P.deviceColor({ deviceId: 'other' }, 'me')));
    assert.equal(P.deviceColor({ deviceId: '', deviceName: 'PC' }, 'me'), P.deviceColor({ deviceId: 'PC' }, 'me'));
  });
});

test('relative times and day labels', () => {
  const now = new Date(2025, 5, 18, 15, 30, 0).getTime();
  const at = (h, m, dayOffset = 0) => new Date(2025, 5, 18 + dayOffset, h, m, 0).getTime();
  const cases = [
    [now - 44400, false, 'just now'],
    [now - 44600, false, '1 min ago'],
    [now + 5000, false, 'just now'],
    [now - 59 * 60000, false, '59 min ago'],
    [now - 90 * 60000, false, '2 hr ago'],
    [at(0, 5), false, '15 hr ago'],
    [at(9, 5, -1), false, '9:05 AM'],
    [at(9, 5, -1), true, 'Yesterday, 9:05 AM'],
    [at(21, 0, -3), true, 'Jun 15, 9:00 PM']
  ];
  for (const [time, withDay, want] of cases) assert.equal(P.ago(time, now, 'en', withDay).replace(/\u202f/g, ' '), want);
  assert.equal(P.ago(now - 3 * 60000, now, 'tl', false), '3 min na');
  assert.equal(P.dayLabel(at(0, 0), now, 'en'), 'Today');
  assert.equal(P.dayLabel(at(23, 59, -1), now, 'tl'), 'Kahapon');
  assert.equal(P.dayLabel(at(12, 0, -2), now, 'en'), 'Mon, Jun 16');
});

test('date ranges', () => {
  const now = new Date(2025, 5, 18, 15, 30).getTime();
  const day = (d) => new Date(2025, 5, d).getTime();
  const cases = [
    [{ mode: 'all' }, [-Infinity, Infinity]],
    [{ mode: 'today' }, [day(18), Infinity]],
    [{ mode: 'yesterday' }, [day(17), day(18)]],
    [{ mode: '7d' }, [day(12), Infinity]],
    [{ mode: 'month' }, [day(1), Infinity]],
    [{ mode: 'custom', from: '2025-06-10', to: '2025-06-18' }, [day(10), day(19)]],
    [{ mode: 'custom', from: '2025-06-10', to: '' }, [day(10), Infinity]],
    [{ mode: 'custom', from: '', to: '2025-06-11' }, [-Infinity, day(12)]]
  ];
  for (const [filter, want] of cases) assert.deepEqual(P.dateRange(filter, now), want, filter.mode);
  assert.equal(P.dateFilterLabel({ mode: 'custom', from: '2025-06-10', to: '' }, 'en'), 'Jun 10 – …');
  assert.equal(P.dateFilterLabel({ mode: '7d' }, 'tl'), 'Huling 7 araw');
});

test('typed dates', () => {
  const cases = [['06182025', '2025-06-18'], ['02292024', '2024-02-29'], ['02292025', null], ['13012025', null],
    ['00102025', null], ['0618202', null], ['ab182025', null]];
  for (const [digits, want] of cases) assert.equal(P.typedDate(digits), want, digits);
});

test('error texts', () => {
  const cases = [
    ['pin-max', 'clips', 'The longest is 24 hours.'],
    ['max-pinned:25', 'clips', 'You can pin up to 25 copies. Unpin one first.'],
    ['max-pinned:10', 'tiles', 'You can pin up to 10 Tiles. Unpin one first.'],
    ['max-pinned:', 'clips', 'max-pinned:'],
    ['That shortcut is not available.', 'tiles', 'That shortcut is not available.'],
    [new Error('boom'), 'tiles', 'boom']
  ];
  for (const [err, tab, want] of cases) assert.equal(P.errorText(err, 'en', tab), want);
  assert.equal(P.pinError('wrong:3', 'en'), 'Wrong PIN. 3 tries left.');
  assert.equal(P.pinError('blocked:30', 'tl'), 'Sobrang daming subok. Maghintay ng 30 segundo.');
  assert.equal(P.pinError('The PIN must be 4 digits.', 'en'), 'The PIN must be 4 digits.');
});

test('status line', () => {
  const s = (over) => ({ signedIn: true, signingIn: false, status: '', email: 'a@b.c', ...over });
  const cases = [
    [s({ signedIn: false }), 'Local only. Sign in to sync.', 'warn'],
    [s({ signedIn: false, signingIn: true }), 'Finish signing in in your browser…', 'warn'],
    [s({ status: 'Synced' }), 'Synced · a@b.c', 'ok'],
    [s({ status: 'Sync paused' }), 'Sync paused', 'warn'],
    [s({ status: 'Offline, will retry' }), 'Offline, will retry', 'warn'],
    [s({ status: 'Server says no' }), 'Server says no', 'bad'],
    [s({ status: '' }), 'Connecting…', 'warn']
  ];
  for (const [st, text, dot] of cases) assert.deepEqual(P.statusLine(st, 'en'), { text, dot });
});

test('ordering', () => {
  const clips = [
    { clientId: 'a', pinned: true, pinOrder: 1, createdAt: 5 },
    { clientId: 'b', pinned: true, pinOrder: 0, createdAt: 1 },
    { clientId: 'c', pinned: true, pinOrder: 1, createdAt: 9 },
    { clientId: 'd', pinned: false, pinOrder: 0, createdAt: 9 }
  ];
  assert.deepEqual(P.sortPinned(clips).map((c) => c.clientId), ['b', 'c', 'a']);
  assert.deepEqual(P.reorderIds(['a', 'b', 'c', 'd'], 'a', 'c', true), ['b', 'c', 'a', 'd']);
  assert.deepEqual(P.reorderIds(['a', 'b', 'c', 'd'], 'd', 'a', false), ['d', 'a', 'b', 'c']);
});

test('malformed payloads normalise without throwing', () => {
  for (const p of [null, 7, 'x', [], { clips: 'no', tiles: [null, 3, { id: 5, pinned: 'yes' }], settings: [] }]) {
    const s = P.normalizeState(p);
    assert.ok(Array.isArray(s.clips) && Array.isArray(s.tiles));
    assert.equal(s.maxPinnedClips, 25);
    assert.deepEqual(s.settings, {});
  }
  const s = P.normalizeState({ tiles: [{ id: 5, pinned: 'yes', title: { a: 1 } }] });
  assert.deepEqual(s.tiles, [{ id: '5', title: '', category: '', text: '', pinned: false }]);
});

test('display cut keeps surrogate pairs whole', () => {
  assert.equal(P.cut('ab😀cd', 3), 'ab…');
  assert.equal(P.cut('short', 10), 'short');
  assert.equal(P.escapeHtml('<b a="1">&\''), '&lt;b a=&quot;1&quot;&gt;&amp;&#39;');
});

test('search caches', async (t) => {
  const S = await import(path.join(WEB, 'search.js'));
  const page = (texts) => ({
    lowCache: new Map(),
    warmTimer: 0,
    state: {
      clips: texts.map((text, i) => ({ clientId: 'c' + i, text, title: '', pinned: i === 0 })),
      tiles: [{ id: 't', title: 'T', category: 'C', text: 'Tile' }],
    },
  });
  const warmed = (P) => new Promise((r) => setTimeout(r, 20)).then(() => P.lowCache.size);
  await t.test('the idle warm-up fills them while the board is shown, never while hidden', async () => {
    for (const visibilityState of ['visible', 'hidden']) {
      globalThis.document = { visibilityState };
      const P = page(['Mixed Case', 'lower']);
      S.warmSearch(P);
      assert.equal(await warmed(P), visibilityState === 'hidden' ? 0 : 2, visibilityState);
    }
    delete globalThis.document;
  });
  await t.test('hiding drops every lower-cased text; searching makes them again', () => {
    const P = page(['Mixed Case', 'Other Text']);
    assert.equal(S.clipLow(P, P.state.clips[0]), '\nmixed case');
    assert.equal(S.clipTextLow(P, P.state.clips[1]), 'other text');
    assert.equal(S.tileLow(P.state.tiles[0]), 't\nc\ntile');
    S.dropSearchCaches(P);
    assert.equal(P.lowCache.size, 0);
    for (const x of [...P.state.clips, ...P.state.tiles]) {
      assert.equal(x._hay, undefined);
      assert.equal(x._lowtext, undefined);
    }
    assert.equal(S.clipTextLow(P, P.state.clips[1]), 'other text');
  });
});
