// The board's page. It draws the last state the native side sent and asks the
// native side for every change; the only things it keeps are view state.
'use strict';

var STRINGS = typeof QB_STRINGS !== 'undefined' ? QB_STRINGS : require('./i18n.js');

// ---------------------------------------------------------------------------
// Pure layer: no DOM, no host. Unit-tested under node.

var TILE_BG = ['rgba(255,245,173,.96)', 'rgba(255,225,188,.96)', 'rgba(205,241,255,.96)',
  'rgba(219,245,221,.96)', 'rgba(236,224,255,.96)', 'rgba(255,214,224,.96)'];
var TILE_BAR = ['#eab308', '#f97316', '#0ea5e9', '#22c55e', '#8b5cf6', '#f43f5e'];
var DEVICE_COLORS = ['#06b6d4', '#22c55e', '#f59e0b', '#ec4899', '#3b82f6', '#14b8a6'];
var OWN_COLOR = '#8b5cf6';
var DAY_MS = 86400000;
var FRESH_MS = 90000;
var MAX_UPLOAD = 20 * 1024 * 1024;
var DEFAULT_HOTKEY = 'Ctrl+Shift+Z';
var UPLOAD_TYPES = ['image/png', 'image/jpeg', 'video/mp4', 'video/webm'];

function str(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}
function num(v, dflt) {
  return typeof v === 'number' && isFinite(v) ? v : (dflt === undefined ? 0 : dflt);
}
function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function translate(lang, key, vars) {
  var table = STRINGS[lang] || STRINGS.en || {};
  var text = table[key];
  if (typeof text !== 'string') text = (STRINGS.en || {})[key];
  if (typeof text !== 'string') text = key;
  if (vars) {
    for (var name in vars) {
      // Replacing through a function keeps "$" in values literal.
      var value = String(vars[name]);
      text = text.replace('{' + name + '}', function () { return value; });
    }
  }
  return text;
}

// Same hash as the extension's board, so a tile keeps its colour everywhere.
// h is not reduced to 32 bits; doubles hold it exactly for any realistic key.
function hashString(s) {
  var h = 0;
  for (var i = 0; i < s.length; i++) h = ((h | 0) << 5) - h + s.charCodeAt(i);
  return h;
}

function colorIndex(tile) {
  var key = str(tile.category) || str(tile.title) || str(tile.id) || 'General';
  return Math.abs(hashString(key.trim().toLowerCase())) % 6;
}

function deviceColor(clip, ownDeviceId) {
  var id = str(clip.deviceId);
  if (id === str(ownDeviceId)) return OWN_COLOR;
  return DEVICE_COLORS[Math.abs(hashString(id || str(clip.deviceName) || 'x')) % 6];
}

// White space as String.prototype.trim and \s see it. The tests below scan
// indices instead of trimming or matching: clip texts reach 64 KB, and
// copies of them on every render would keep the garbage collector busy.
function isWs(c) {
  return (c >= 9 && c <= 13) || c === 32 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

function trimmedBounds(text) {
  var a = 0, b = text.length;
  while (a < b && isWs(text.charCodeAt(a))) a++;
  while (b > a && isWs(text.charCodeAt(b - 1))) b--;
  return [a, b];
}

function hasWs(text, a, b) {
  for (var i = a; i < b; i++) if (isWs(text.charCodeAt(i))) return true;
  return false;
}

function isLink(text) {
  var r = trimmedBounds(text);
  var head = text.slice(r[0], r[0] + 8).toLowerCase();
  if (!(head.indexOf('http://') === 0 || head.indexOf('https://') === 0 || head.indexOf('www.') === 0)) return false;
  return !hasWs(text, r[0], r[1]);
}

// One run without white space or "@", "@", a run, ".", a run.
function isEmail(text) {
  var r = trimmedBounds(text);
  var a = r[0], b = r[1];
  var at = -1;
  for (var i = a; i < b; i++) {
    var c = text.charCodeAt(i);
    if (isWs(c)) return false;
    if (c === 64) {
      if (at !== -1) return false;
      at = i;
    }
  }
  if (at <= a) return false;
  var dot = text.indexOf('.', at + 2);
  return dot !== -1 && dot < b - 1;
}

function isLong(text) {
  if (text.length > 200) return true;
  var lf = -1;
  for (var n = 0; n < 3; n++) {
    lf = text.indexOf('\n', lf + 1);
    if (lf === -1) return false;
  }
  return true;
}

var CODE_MARK = /;|\{|\}|=>|<\/?[a-z]/i;
var PROSE = /\s{2,}\w+\s\w+\s\w+/;

function isCode(text) {
  return text.length < 2000 && CODE_MARK.test(text) && !PROSE.test(text);
}

function typeIcon(text) {
  if (isLink(text)) return '🔗';
  if (isEmail(text)) return '✉️';
  if (isCode(text)) return '</>';
  return '📝';
}

var formatters = {};
function fmt(lang, kind) {
  var key = lang + kind;
  if (!formatters[key]) {
    var locale = lang === 'tl' ? 'fil-PH' : 'en-US';
    var opts = kind === 'clock' ? { hour: 'numeric', minute: '2-digit' }
      : kind === 'day' ? { month: 'short', day: 'numeric' }
        : { weekday: 'short', month: 'short', day: 'numeric' };
    // Formatting is slow next to drawing; the same times recur every render.
    var f = new Intl.DateTimeFormat(locale, opts);
    var memo = new Map();
    formatters[key] = {
      format: function (time) {
        var text = memo.get(time);
        if (text === undefined) {
          if (memo.size > 5000) memo.clear();
          text = f.format(time);
          memo.set(time, text);
        }
        return text;
      }
    };
  }
  return formatters[key];
}

function startOfDay(now) {
  var d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function roundHalfUp(x) { return Math.floor(x + 0.5); }

function ago(time, now, lang, withDay) {
  var s = Math.max(0, roundHalfUp((now - time) / 1000));
  if (s < 45) return translate(lang, 'justNow');
  var m = roundHalfUp(s / 60);
  if (m < 60) return translate(lang, 'minAgo', { n: m });
  var today = startOfDay(now);
  if (time >= today) return translate(lang, 'hrAgo', { n: roundHalfUp(m / 60) });
  var clock = fmt(lang, 'clock').format(time);
  if (!withDay) return clock;
  var day = time >= today - DAY_MS ? translate(lang, 'yesterday') : fmt(lang, 'day').format(time);
  return day + ', ' + clock;
}

function dayLabel(time, now, lang) {
  var today = startOfDay(now);
  if (time >= today) return translate(lang, 'today');
  if (time >= today - DAY_MS) return translate(lang, 'yesterday');
  return fmt(lang, 'weekday').format(time);
}

// "YYYY-MM-DD" from a date input, as local midnight.
function localMidnight(value) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value || '');
  if (!m) return null;
  return new Date(+m[1], +m[2] - 1, +m[3]).getTime();
}

function dateRange(filter, now) {
  var today = startOfDay(now);
  var none = [-Infinity, Infinity];
  switch (filter.mode) {
    case 'today': return [today, Infinity];
    case 'yesterday': return [today - DAY_MS, today];
    case '7d': return [today - 6 * DAY_MS, Infinity];
    case 'month': {
      var d = new Date(now);
      return [new Date(d.getFullYear(), d.getMonth(), 1).getTime(), Infinity];
    }
    case 'custom': {
      var from = localMidnight(filter.from);
      var to = localMidnight(filter.to);
      return [from === null ? -Infinity : from, to === null ? Infinity : to + DAY_MS];
    }
    default: return none;
  }
}

function dateFilterLabel(filter, lang) {
  if (filter.mode === 'custom') {
    var part = function (v) {
      var t = localMidnight(v);
      return t === null ? '…' : fmt(lang, 'day').format(t);
    };
    return part(filter.from) + ' – ' + part(filter.to);
  }
  var keys = { today: 'today', yesterday: 'yesterday', '7d': 'last7', month: 'thisMonth' };
  return translate(lang, keys[filter.mode] || 'dateAll');
}

function errText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return str(error);
}

function errorText(error, lang, tab) {
  var text = errText(error);
  if (text === 'pin-max') return translate(lang, 'pinMax');
  var m = /^max-pinned:(\d+)$/.exec(text);
  if (m) return translate(lang, tab === 'tiles' ? 'maxPinnedTiles' : 'maxPinnedClips', { n: m[1] });
  return text;
}

function pinError(error, lang) {
  var text = errText(error);
  var m = /^wrong:(\d+)$/.exec(text);
  if (m) return translate(lang, 'pinWrong', { n: m[1] });
  m = /^blocked:(\d+)$/.exec(text);
  if (m) return translate(lang, 'pinBlocked', { s: m[1] });
  return text;
}

function statusLine(st, lang) {
  if (!st.signedIn) return { text: translate(lang, st.signingIn ? 'finishSignIn' : 'localOnly'), dot: 'warn' };
  var status = st.status;
  if (status === 'Synced') return { text: translate(lang, 'synced') + ' · ' + st.email, dot: 'ok' };
  if (status === 'Sync paused') return { text: translate(lang, 'paused'), dot: 'warn' };
  if (status.indexOf('Offline') === 0) return { text: translate(lang, 'offline'), dot: 'warn' };
  if (status) return { text: status, dot: 'bad' };
  return { text: translate(lang, 'connecting'), dot: 'warn' };
}

function sortPinned(clips) {
  return clips.filter(function (c) { return c.pinned; }).sort(function (a, b) {
    return a.pinOrder - b.pinOrder || b.createdAt - a.createdAt;
  });
}

// The full id list after moving `moved` next to `target`.
function reorderIds(ids, moved, target, after) {
  var rest = ids.filter(function (id) { return id !== moved; });
  var at = rest.indexOf(target);
  if (at === -1) return rest.concat([moved]);
  rest.splice(after ? at + 1 : at, 0, moved);
  return rest;
}

// A state payload may be partial or of wrong types; the page reads only
// these members and makes them safe to draw.
function normalizeState(p) {
  if (!isObj(p)) p = {};
  var clips = Array.isArray(p.clips) ? p.clips.filter(isObj).map(function (c) {
    return {
      clientId: str(c.clientId), text: str(c.text), createdAt: num(c.createdAt),
      deviceId: str(c.deviceId), deviceName: str(c.deviceName), pinned: c.pinned === true,
      title: str(c.title), pinOrder: num(c.pinOrder)
    };
  }) : [];
  var tiles = Array.isArray(p.tiles) ? p.tiles.filter(isObj).map(function (x) {
    return { id: str(x.id), title: str(x.title), category: str(x.category), text: str(x.text), pinned: x.pinned === true };
  }) : [];
  var u = isObj(p.update) ? p.update : {};
  return {
    clips: clips,
    tiles: tiles,
    settings: isObj(p.settings) ? p.settings : {},
    hasSettings: isObj(p.settings),
    signedIn: p.signedIn === true,
    signingIn: p.signingIn === true,
    email: str(p.email),
    status: str(p.status),
    deviceId: str(p.deviceId),
    deviceName: str(p.deviceName),
    version: str(p.version),
    hotkeys: Array.isArray(p.hotkeys) ? p.hotkeys.map(str).filter(Boolean) : [],
    maxPinnedClips: num(p.maxPinnedClips, 25),
    maxPinnedTiles: num(p.maxPinnedTiles, 10),
    locked: p.locked === true,
    pinBlockedFor: num(p.pinBlockedFor),
    update: {
      status: str(u.status), version: str(u.version), notes: str(u.notes),
      progress: num(u.progress), dismissed: u.dismissed === true
    }
  };
}

// Texts are cut before they reach the DOM: a 64 KB clip shows two lines.
function cut(text, max) {
  if (text.length <= max) return text;
  var end = max;
  var c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--;
  return text.slice(0, end) + '…';
}

function escapeHtml(s) {
  return s.replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}

var pure = {
  translate: translate, hashString: hashString, colorIndex: colorIndex, deviceColor: deviceColor,
  isLink: isLink, isEmail: isEmail, isLong: isLong, isCode: isCode, typeIcon: typeIcon,
  ago: ago, dayLabel: dayLabel, dateRange: dateRange, dateFilterLabel: dateFilterLabel,
  errorText: errorText, pinError: pinError, statusLine: statusLine, sortPinned: sortPinned,
  reorderIds: reorderIds, normalizeState: normalizeState, cut: cut, escapeHtml: escapeHtml,
  OWN_COLOR: OWN_COLOR, DEVICE_COLORS: DEVICE_COLORS, TILE_BG: TILE_BG
};

if (typeof module === 'object' && module.exports) {
  module.exports = pure;
} else {
  boot();
}

// ---------------------------------------------------------------------------
// The page.

function boot() {
  // The one place that touches the host's bridge.
  var host = {
    invoke: function (command, args) {
      try {
        return Promise.resolve(window.quill.invoke(command, args || {}));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: function (event, handler) {
      try {
        return Promise.resolve(window.quill.listen(event, handler));
      } catch (e) {
        return Promise.reject(e);
      }
    }
  };

  var $ = function (id) { return document.getElementById(id); };

  var state = normalizeState({ clips: [], tiles: [], settings: {}, signedIn: false, hotkeys: [] });
  state.hasSettings = false;
  var view = {
    tab: null,
    pinnedChip: 'all',
    copiedChip: 'all',
    dateFilter: { mode: 'all', from: '', to: '' },
    sel: { area: 'tiles', index: 0 },
    areas: { tiles: [], pinned: [], copied: [] },
    editing: null,
    dragging: null,
    reportKind: 'bug',
    reportFile: null,
    tourStep: -1,
    tourDismissed: false,
    pinFlow: null,
    pinDigits: '',
    pinMessage: '',
    pinBusy: false
  };
  var endEditor = null; // ends the open title editor: endEditor(save)
  var toastTimer = 0;
  var clearArmed = 0;
  var padLang = null;

  var lang = function () { return state.settings.language === 'tl' ? 'tl' : 'en'; };
  var t = function (key, vars) { return translate(lang(), key, vars); };
  var tab = function () { return view.tab === 'clips' ? 'clips' : 'tiles'; };

  var E = {
    body: document.body, backdrop: $('backdrop'), search: $('search'), tilesView: $('tilesView'),
    clipsView: $('clipsView'), viewSwitch: $('viewSwitch'), copiedSearch: $('copiedSearch'),
    dateBtn: $('dateBtn'), datePop: $('datePop'), settingsVeil: $('settingsVeil'),
    reportVeil: $('reportVeil'), tour: $('tour'), lock: $('lock'), toast: $('toast'),
    updBanner: $('updBanner')
  };

  // Writes only what differs: rewriting an unchanged text or placeholder still
  // costs the page a style and layout pass for that element.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function setProp(node, name, value) {
    if (node[name] !== value) node[name] = value;
  }

  // Texts of the user's (clips, titles, device names) run in their own direction,
  // so a right-to-left text cut on one line keeps its beginning.
  function userText(tag, cls, text) {
    var e = el(tag, cls, text);
    e.dir = 'auto';
    return e;
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function showToast(text) {
    E.toast.textContent = text;
    E.toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { E.toast.hidden = true; }, 4000);
  }

  // Wrapped call: a failure becomes a toast; resolves true on success.
  function call(command, args) {
    return host.invoke(command, args).then(function () { return true; }, function (e) {
      showToast(errorText(e, lang(), tab()));
      return false;
    });
  }

  function setSetting(key, value) {
    return host.invoke('set_setting', { key: key, value: value }).then(function () { return true; }, function (e) {
      showToast(errorText(e, lang(), tab()));
      render();
      return false;
    });
  }

  function hidePanel() { host.invoke('hide_panel').catch(function () {}); }

  function query() { return E.search.value.trim().toLowerCase(); }
  function copiedQuery() { return E.copiedSearch.value.trim().toLowerCase(); }

  // Derived values are computed once per payload and kept on its records.
  // Lower-casing 200 texts of 64 KB takes longer than a frame, and most state
  // payloads repeat the texts of the last one: the lower-cased texts are also
  // kept per clip id and reused while the text is the same.
  var lowCache = new Map();
  function cachedLow(key, title, text, make) {
    var e = lowCache.get(key);
    if (e && e.text === text && e.title === title) return e.low;
    var low = make();
    lowCache.set(key, { title: title, text: text, low: low });
    return low;
  }
  function clipTextLow(c) {
    if (c._lowtext === undefined) c._lowtext = cachedLow('t' + c.clientId, '', c.text, function () { return c.text.toLowerCase(); });
    return c._lowtext;
  }
  function clipLow(c) {
    if (c._hay === undefined) {
      c._hay = cachedLow('h' + c.clientId, c.title, c.text, function () { return (c.title + '\n' + c.text).toLowerCase(); });
    }
    return c._hay;
  }
  // Entries of clips no longer in the state are dropped.
  function pruneCaches() {
    var ids = new Set();
    for (var i = 0; i < state.clips.length; i++) ids.add(state.clips[i].clientId);
    lowCache.forEach(function (e, key) { if (!ids.has(key.slice(1))) lowCache.delete(key); });
    [itemCache.pinned, itemCache.copied].forEach(function (m) {
      m.forEach(function (e, id) { if (!ids.has(id)) m.delete(id); });
    });
  }
  // Idle time after each state prepares what the first search would need: with
  // 200 texts of 64 KB even comparing them to the kept ones takes ~10 ms. A
  // search that comes first does the rest itself.
  var warmTimer = 0;
  function warmSearch() {
    clearTimeout(warmTimer);
    var clips = state.clips;
    var i = 0;
    var step = function () {
      if (clips !== state.clips) return;
      var end = Date.now() + 4;
      while (i < clips.length && Date.now() < end) {
        var c = clips[i++];
        if (c.pinned) clipLow(c); else clipTextLow(c);
      }
      if (i < clips.length) warmTimer = setTimeout(step, 0);
    };
    warmTimer = setTimeout(step, 0);
  }
  function tileLow(x) {
    if (x._hay === undefined) x._hay = (x.title + '\n' + x.category + '\n' + x.text).toLowerCase();
    return x._hay;
  }
  function clipFlag(c, name, fn) {
    var k = '_' + name;
    if (c[k] === undefined) c[k] = fn(c.text);
    return c[k];
  }

  // ------------------------------------------------------------- render

  function render() {
    var L = lang();
    // Setting the same language again restyles the whole page.
    var docLang = L === 'tl' ? 'fil' : 'en';
    if (document.documentElement.lang !== docLang) document.documentElement.lang = docLang;
    var nodes = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < nodes.length; i++) setText(nodes[i], t(nodes[i].getAttribute('data-i18n')));
    nodes = document.querySelectorAll('[data-i18n-title]');
    for (i = 0; i < nodes.length; i++) {
      var tip = t(nodes[i].getAttribute('data-i18n-title'));
      setProp(nodes[i], 'title', tip);
      if (nodes[i].getAttribute('aria-label') !== tip) nodes[i].setAttribute('aria-label', tip);
    }
    setProp(E.copiedSearch, 'placeholder', t('searchCopied'));
    setProp($('reportMessage'), 'placeholder', t('msgPh'));

    var bg = state.settings.background;
    if (bg !== 'clear' && bg !== 'strong') bg = 'light';
    E.body.classList.toggle('bg-light', bg === 'light');
    E.body.classList.toggle('bg-clear', bg === 'clear');
    if (bg !== 'light') E.backdrop.classList.remove('on');
    else if (E.backdrop.style.backgroundImage) E.backdrop.classList.add('on');

    var T = tab();
    var tabs = document.querySelectorAll('.tab');
    for (i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute('data-tab') === T;
      tabs[i].classList.toggle('on', on);
      tabs[i].setAttribute('aria-selected', on ? 'true' : 'false');
    }
    setProp(E.search, 'placeholder', t(T === 'tiles' ? 'searchTiles' : 'searchClips'));

    var mode = state.settings.tilesView === 'list' ? 'list' : 'tiles';
    E.viewSwitch.hidden = T !== 'tiles';
    var vb = E.viewSwitch.querySelectorAll('button');
    for (i = 0; i < vb.length; i++) vb[i].classList.toggle('on', vb[i].getAttribute('data-view') === mode);
    E.tilesView.hidden = T !== 'tiles';
    E.clipsView.hidden = T !== 'clips';
    setText($('hints'), t(T === 'tiles' ? 'hintsTiles' : 'hintsClips'));

    renderStatus();
    if (T === 'tiles') renderTiles(mode); else renderClips();
    if (!E.settingsVeil.hidden) renderSettings();
    if (!E.reportVeil.hidden) renderDrop();
    setText($('reportSend'), t(view.sending ? 'sending' : 'send'));
    renderLock();
    renderUpdateBanner();
    renderTour();
    markSelected(false);
  }

  function renderStatus() {
    var s = statusLine(state, lang());
    var status = $('status');
    setText(status, s.text);
    setProp(status, 'title', s.text);
    setProp($('dot'), 'className', 'dot ' + s.dot);
  }

  function googleButton() {
    var b = el('button', 'google');
    b.type = 'button';
    b.disabled = state.signingIn;
    b.append(el('span', 'gmark', 'G'), el('span', '', t(state.signingIn ? 'finishSignIn' : 'google')));
    b.addEventListener('click', function () {
      call('sign_in').then(function (ok) { if (ok) showToast(t('browserOpened')); });
    });
    return b;
  }

  function emptyCard(key, small) {
    return el('div', small ? 'empty small' : 'empty', t(key));
  }

  function pinButton(on, glyphOff) {
    var b = el('button', on ? 'pinBtn on' : 'pinBtn', on ? '📌' : glyphOff);
    b.type = 'button';
    b.tabIndex = -1;
    b.title = t(on ? 'unpin' : 'pin');
    b.setAttribute('aria-label', b.title);
    return b;
  }

  function pick(text, paste) { call('paste_text', { text: text, paste: paste }); }

  function renderTiles(mode) {
    var v = E.tilesView;
    v.className = 'tilesView ' + mode;
    v.textContent = '';
    view.areas.tiles = [];
    if (!state.signedIn) {
      var card = el('div', 'empty signedOut');
      var logo = el('img');
      logo.src = 'logo.png'; logo.alt = ''; logo.width = 64; logo.height = 64;
      card.append(logo, el('h3', '', t('signedOutTitle')), el('p', '', t('signedOutText')), googleButton());
      v.append(card);
      return;
    }
    var q = query();
    var kept = state.tiles.filter(function (x) { return !q || tileLow(x).indexOf(q) !== -1; });
    if (!kept.length) { v.append(emptyCard(q ? 'noMatch' : 'emptyTiles')); return; }
    var pinned = kept.filter(function (x) { return x.pinned; });
    var others = kept.filter(function (x) { return !x.pinned; });
    var drag = !q;
    var frag = document.createDocumentFragment();
    if (pinned.length) {
      var total = state.tiles.filter(function (x) { return x.pinned; }).length;
      frag.append(el('div', 'secHead', t('pinnedHead') + '  ' + total + ' / ' + state.maxPinnedTiles));
      frag.append(tileGroup(pinned, mode, drag, 'p'));
    }
    if (others.length) {
      if (pinned.length) frag.append(el('div', 'secHead', t('othersHead')));
      frag.append(tileGroup(others, mode, drag, 'o'));
    }
    v.append(frag);
  }

  function tileGroup(tiles, mode, drag, group) {
    var g = el('div', 'group');
    tiles.forEach(function (x) {
      var ci = colorIndex(x);
      var item;
      var pin = pinButton(x.pinned, '📌');
      if (mode === 'list') {
        item = el('div', 'row' + (x.pinned ? ' pinned' : '') + farTile(view.areas.tiles.length, true));
        var stripe = el('span', 'stripe');
        stripe.style.background = TILE_BAR[ci];
        item.append(stripe, userText('span', 'rTitle', cut(x.title, 200)),
          userText('span', 'rText', cut(x.text, 400).replace(/\s+/g, ' ')),
          userText('span', 'rCat', cut(x.category, 80)), pin);
      } else {
        item = el('div', 'tile' + (x.pinned ? ' pinned' : '') + farTile(view.areas.tiles.length, false));
        item.style.background = TILE_BG[ci];
        item.append(pin, userText('div', 'tTitle', cut(x.title, 200)), userText('div', 'tText', cut(x.text, 600)));
        if (x.category) item.append(userText('span', 'cat', cut(x.category, 80)));
      }
      item._qb = { area: 'tiles', index: view.areas.tiles.length, text: x.text, id: x.id };
      if (drag) {
        item.draggable = true;
        item.title = t('dragHint');
        wireDrag(item, { kind: 'tile', id: x.id, group: group }, mode === 'list' ? 'v' : 'h');
      }
      view.areas.tiles.push({ el: item, text: x.text });
      g.append(item);
    });
    return g;
  }

  // The chip buttons are made once; each render sets their texts and marks.
  function chipRow(box, chips, current, onPick) {
    box._onPick = onPick;
    if (box.children.length !== chips.length) {
      box.textContent = '';
      chips.forEach(function (c) {
        var b = el('button', 'chip');
        b.type = 'button';
        b.addEventListener('click', function () { box._onPick(c[0]); render(); });
        box.append(b);
      });
    }
    chips.forEach(function (c, i) {
      var b = box.children[i];
      setText(b, t(c[1]));
      setProp(b, 'className', c[0] === current ? 'chip on' : 'chip');
    });
  }

  function renderClips() {
    dropItemFocus();
    var L = lang();
    var now = Date.now();
    var q = query();
    var cq = copiedQuery();

    chipRow($('pinnedChips'), [['all', 'chipAll'], ['text', 'chipText'], ['links', 'chipLinks'], ['titled', 'chipTitled']],
      view.pinnedChip, function (c) { view.pinnedChip = c; });
    var allPinned = sortPinned(state.clips);
    setText($('pinnedCount'), allPinned.length + ' / ' + state.maxPinnedClips);
    var chip = view.pinnedChip;
    var pinned = allPinned.filter(function (c) {
      if (q && clipLow(c).indexOf(q) === -1) return false;
      if (chip === 'links') return clipFlag(c, 'link', isLink);
      if (chip === 'text') return !clipFlag(c, 'link', isLink);
      if (chip === 'titled') return c.title !== '';
      return true;
    });
    var drag = !q && chip === 'all';
    var list = $('pinnedList');
    // An open title editor goes first, as it always did: its removal may end it.
    if (view.editing !== null || list.querySelector('.titleInput')) list.textContent = '';
    drawn = new Set();
    view.areas.pinned = [];
    var nodes = [];
    pinned.forEach(function (c) { nodes.push(pinnedCard(c, drag, now, L)); });
    if (!pinned.length) nodes.push(emptyCard(allPinned.length ? 'noMatch' : 'emptyPinned', true));
    fillList(list, nodes);

    chipRow($('copiedChips'), [['all', 'chipAll'], ['thisPc', 'chipThisPc'], ['other', 'chipOther'], ['links', 'chipLinks'], ['long', 'chipLong']],
      view.copiedChip, function (c) { view.copiedChip = c; view.sel = { area: 'copied', index: 0 }; });
    var df = view.dateFilter;
    setText(E.dateBtn, df.mode === 'all' ? t('dateBtn') + ' ▾' : '📅 ' + dateFilterLabel(df, L) + ' ▾');
    E.dateBtn.classList.toggle('on', df.mode !== 'all');
    var range = dateRange(df, now);
    var unpinned = state.clips.filter(function (c) { return !c.pinned; });
    var cchip = view.copiedChip;
    var own = state.deviceId;
    var copied = unpinned.filter(function (c) {
      if (q || cq) {
        var low = clipTextLow(c);
        if (q && low.indexOf(q) === -1) return false;
        if (cq && low.indexOf(cq) === -1) return false;
      }
      if (!(c.createdAt >= range[0] && c.createdAt < range[1])) return false;
      if (cchip === 'thisPc') return c.deviceId === own;
      if (cchip === 'other') return c.deviceId !== own;
      if (cchip === 'links') return clipFlag(c, 'link', isLink);
      if (cchip === 'long') return clipFlag(c, 'long', isLong);
      return true;
    });
    setText($('copiedCount'), copied.length === unpinned.length ? String(copied.length) : copied.length + ' / ' + unpinned.length);
    list = $('copiedList');
    view.areas.copied = [];
    nodes = [];
    var lastDay = null;
    var heads = new Map();
    copied.forEach(function (c) {
      var day = dayLabel(c.createdAt, now, L);
      if (day !== lastDay) {
        var head = dayHeads.get(day);
        if (!head || drawn.has(head)) head = el('div', 'dayHead', day);
        drawn.add(head);
        heads.set(day, head);
        nodes.push(head);
        lastDay = day;
      }
      nodes.push(copiedCard(c, now, L));
    });
    dayHeads = heads;
    if (!copied.length) nodes.push(emptyCard(unpinned.length ? 'noMatch' : 'emptyCopied', true));
    fillList(list, nodes);
  }

  // Drawn clip items are kept per clip id and reused by the next render while
  // everything they show is the same: building and laying out 200 items costs
  // more than a frame, and most renders change a few items or none.
  var itemCache = { pinned: new Map(), copied: new Map() };
  var dayHeads = new Map();
  var drawn = new Set(); // what this render has drawn so far

  function sameValues(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // The kept item for this clip when it was drawn from the same values and is
  // not drawn yet by this render (a malformed state may repeat an id).
  // Items past the first screenful skip layout until scrolled near (see the
  // style sheet); the first ones are always drawn, or one that is placed at the
  // lower edge shows as an empty card for a frame.
  // A list has the window less its header and footer; a clip item with its gap
  // is at least 80 px high, a tile card 160 px in columns of at least 230 px.
  function farMark(index) {
    return index >= Math.ceil((window.innerHeight - 150) / 80) + 2 ? ' far' : '';
  }
  function farTile(index, list) {
    var perRow = list ? 1 : Math.max(1, Math.floor(window.innerWidth / 230));
    var rows = Math.ceil(window.innerHeight / (list ? 50 : 160)) + 1;
    return index >= perRow * rows ? ' far' : '';
  }

  function keptItem(area, id, values, cls) {
    var e = itemCache[area].get(id);
    if (!e || drawn.has(e.el) || !sameValues(e.values, values)) return null;
    drawn.add(e.el);
    // Marks put on by selection and dragging go, as on a new item.
    if (e.el.className !== cls) e.el.className = cls;
    return e.el;
  }

  function keepItem(area, id, item, values) {
    drawn.add(item);
    itemCache[area].set(id, { el: item, values: values });
  }

  // Makes the list's children exactly `nodes`, leaving kept ones in place so
  // that they keep their layout.
  function fillList(box, nodes) {
    var wanted = new Set(nodes);
    var cur = box.firstChild;
    var keeps = false;
    for (var n = cur; n && !keeps; n = n.nextSibling) keeps = wanted.has(n);
    // Emptying the box at once is much quicker than one child at a time.
    if (!keeps) box.textContent = '';
    cur = box.firstChild;
    while (cur) {
      var next = cur.nextSibling;
      if (!wanted.has(cur)) box.removeChild(cur);
      cur = next;
    }
    cur = box.firstChild;
    for (var i = 0; i < nodes.length; i++) {
      if (nodes[i] === cur) cur = cur.nextSibling;
      else box.insertBefore(nodes[i], cur);
    }
  }

  // A new item never has the focus: a pressed button inside a kept one (or a
  // chip) loses it, as it did when every render built new items.
  function dropItemFocus() {
    var a = document.activeElement;
    if (!a || a === document.body || a.classList.contains('titleInput')) return;
    if ($('pinnedList').contains(a) || $('copiedList').contains(a) || a.classList.contains('chip')) a.blur();
  }

  function deviceLabel(c) {
    if (c.deviceId === state.deviceId) return t('thisPc');
    return c.deviceName ? cut(c.deviceName, 80) : t('otherDevice');
  }

  // Clip items are cloned from prototypes, one per kind, language and device
  // colour, and their clicks are handled by the list: with 200 clips a render
  // must stay within one frame.
  var clipProtos = new Map();
  function clipItem(kind, cls, color, dev, text, time) {
    var key = kind + ' ' + lang() + ' ' + color;
    var proto = clipProtos.get(key);
    if (!proto) {
      proto = el('div', 'clip');
      var stripe = el('span', 'stripe');
      stripe.style.background = color;
      var meta = el('div', 'meta');
      var devEl = userText('span', 'dev');
      devEl.style.backgroundColor = color;
      var acts = el('span', 'acts');
      ['copy', 'del'].forEach(function (act) {
        var b = el('button', 'act', act === 'copy' ? '⧉' : '🗑');
        b.type = 'button';
        b.tabIndex = -1;
        b.setAttribute('data-act', act);
        b.title = t(act === 'copy' ? 'copyOnly' : 'del');
        acts.append(b);
      });
      meta.append(devEl, el('span', 'time'), acts);
      var pinned = kind === 'pinned';
      proto.append(stripe, pinButton(pinned, pinned ? '📌' : '📍'), userText('div', 'cText'), meta);
      clipProtos.set(key, proto);
    }
    var item = proto.cloneNode(true);
    item.className = cls;
    var parts = item.children;
    parts[2].textContent = text;
    var m = parts[3].children;
    m[0].textContent = dev;
    m[1].textContent = time;
    return item;
  }

  function pinnedCard(c, drag, now, L) {
    var editing = view.editing === c.clientId;
    var cls = 'clip pinned' + (editing ? ' editing' : '') + farMark(view.areas.pinned.length);
    var color = deviceColor(c, state.deviceId);
    var dev = deviceLabel(c);
    var shown = cut(c.text, 320);
    var time = ago(c.createdAt, now, L, true);
    // Every text of the item but these comes from the language's table.
    var values = [L, drag, color, dev, shown, time, c.title];
    var item = editing ? null : keptItem('pinned', c.clientId, values, cls);
    if (item) {
      item._qb = { area: 'pinned', index: view.areas.pinned.length, text: c.text, clientId: c.clientId };
      view.areas.pinned.push({ el: item, text: c.text, clientId: c.clientId });
      return item;
    }
    item = clipItem('pinned', cls, color, dev, shown, time);
    if (editing) itemCache.pinned.delete(c.clientId);
    else keepItem('pinned', c.clientId, item, values);
    if (drag) {
      var handle = el('span', 'handle', '⋮⋮');
      handle.title = t('dragHint');
      item.insertBefore(handle, item.children[1]);
    }
    var text = item.querySelector('.cText');
    var line = el('div', 'titleLine');
    var editor = null;
    if (editing) {
      editor = titleEditor(c);
      line.append(editor, el('span', 'hint', t('titleHint')));
    } else {
      var tb = el('button', c.title ? 'titleBtn' : 'titleBtn none', c.title ? cut(c.title, 200) : t('addTitle'));
      if (c.title) tb.dir = 'auto';
      tb.type = 'button';
      tb.title = t('titlePh');
      line.append(tb);
    }
    item.insertBefore(line, text);
    item._qb = { area: 'pinned', index: view.areas.pinned.length, text: c.text, clientId: c.clientId };
    if (drag && !editing) {
      item.draggable = true;
      wireDrag(item, { kind: 'clip', id: c.clientId, group: 'p' }, 'v');
    }
    view.areas.pinned.push({ el: item, text: c.text, clientId: c.clientId });
    if (editor) setTimeout(function () { if (editor.isConnected) { editor.focus(); editor.select(); } }, 0);
    return item;
  }

  function titleEditor(c) {
    var input = el('input', 'titleInput');
    input.type = 'text';
    input.maxLength = 120;
    input.value = c.title;
    input.placeholder = t('titlePh');
    var done = false;
    var end = function (save) {
      if (done) return;
      done = true;
      endEditor = null;
      view.editing = null;
      if (save) call('set_clip_title', { clientId: c.clientId, title: input.value });
      render();
    };
    endEditor = end;
    input.addEventListener('click', function (e) { e.stopPropagation(); });
    input.addEventListener('mousedown', function (e) { e.stopPropagation(); });
    input.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); end(true); }
      else if (e.key === 'Escape') { e.preventDefault(); end(false); }
    });
    input.addEventListener('blur', function () { end(true); });
    return input;
  }

  function stopEditing() {
    if (endEditor) endEditor(false);
    view.editing = null;
  }

  function copiedCard(c, now, L) {
    var fresh = c.deviceId !== state.deviceId && now - c.createdAt < FRESH_MS;
    var cls = (fresh ? 'clip fresh' : 'clip') + farMark(view.areas.copied.length);
    var color = deviceColor(c, state.deviceId);
    var dev = deviceLabel(c);
    var shown = clipFlag(c, 'icon', typeIcon) + ' ' + cut(c.text, 320);
    var time = ago(c.createdAt, now, L, false);
    var values = [L, fresh, color, dev, shown, time];
    var item = keptItem('copied', c.clientId, values, cls);
    if (!item) {
      item = clipItem('copied', cls, color, dev, shown, time);
      keepItem('copied', c.clientId, item, values);
      if (fresh) item.insertBefore(el('span', 'badge', t('newTag')), item.children[1]);
    }
    item._qb = { area: 'copied', index: view.areas.copied.length, text: c.text, clientId: c.clientId };
    view.areas.copied.push({ el: item, text: c.text, clientId: c.clientId });
    return item;
  }

  // One click and one pointer handler per list instead of several per item.
  function itemOf(node, box) {
    while (node && node !== box) {
      if (node._qb) return node;
      node = node.parentNode;
    }
    return null;
  }

  function onItemClick(e) {
    var item = itemOf(e.target, this);
    if (!item) return;
    var q = item._qb;
    var btn = e.target.closest('button');
    if (btn && item.contains(btn)) {
      if (btn.classList.contains('pinBtn')) {
        if (q.area === 'tiles') call('toggle_tile_pin', { id: q.id });
        else call('toggle_pin', { clientId: q.clientId });
      } else if (btn.getAttribute('data-act') === 'copy') {
        pick(q.text, false);
      } else if (btn.getAttribute('data-act') === 'del') {
        call('delete_clip', { clientId: q.clientId });
      } else if (btn.classList.contains('titleBtn')) {
        view.editing = q.clientId;
        render();
      }
      return;
    }
    pick(q.text, true);
  }

  function onItemOver(e) {
    var item = itemOf(e.target, this);
    if (!item || (e.relatedTarget && item.contains(e.relatedTarget))) return;
    select(item._qb.area, item._qb.index);
  }

  // ------------------------------------------------------------- selection

  function select(area, index) {
    view.sel = { area: area, index: index };
    markSelected(false);
  }

  function markSelected(scroll) {
    var list = view.areas[view.sel.area] || [];
    if (view.sel.index > list.length - 1) view.sel.index = Math.max(0, list.length - 1);
    if (view.sel.index < 0) view.sel.index = 0;
    var old = document.querySelectorAll('.sel');
    for (var i = 0; i < old.length; i++) old[i].classList.remove('sel');
    var item = list[view.sel.index];
    if (!item) return;
    item.el.classList.add('sel');
    if (scroll) item.el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function selectedItem() {
    var list = view.areas[view.sel.area] || [];
    return list[view.sel.index] || null;
  }

  function gridColumns() {
    var list = view.areas.tiles;
    if (state.settings.tilesView === 'list' || list.length < 2) return 1;
    // Layout positions, not painted ones: a selected card is lifted a little.
    var top = list[0].el.offsetTop;
    var n = 0;
    for (var i = 0; i < list.length; i++) {
      if (list[i].el.offsetTop === top) n++;
      else break;
    }
    return Math.max(1, n);
  }

  function clampIndex(area, index) {
    var len = (view.areas[area] || []).length;
    return Math.max(0, Math.min(index, len - 1));
  }

  function moveSelection(key) {
    var sel = view.sel;
    if (tab() === 'tiles') {
      var cols = key === 'ArrowUp' || key === 'ArrowDown' ? gridColumns() : 1;
      var step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols }[key];
      view.sel = { area: 'tiles', index: clampIndex('tiles', (sel.area === 'tiles' ? sel.index : 0) + step) };
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      var area = key === 'ArrowLeft' ? 'pinned' : 'copied';
      view.sel = { area: area, index: clampIndex(area, sel.index) };
    } else {
      var a = sel.area;
      if (a === 'tiles') a = view.areas.copied.length ? 'copied' : 'pinned';
      view.sel = { area: a, index: clampIndex(a, sel.index + (key === 'ArrowUp' ? -1 : 1)) };
    }
    markSelected(true);
  }

  function selectStart() {
    view.sel = tab() === 'tiles' ? { area: 'tiles', index: 0 } : { area: 'copied', index: 0 };
  }

  function switchTab(to) {
    view.tab = to;
    view.sel = { area: to === 'tiles' ? 'tiles' : 'copied', index: 0 };
    stopEditing();
    closeDatePop();
    render();
    // The Copied list is known only once drawn: on a first visit too, its first item is taken.
    if (to === 'clips' && !view.areas.copied.length && view.areas.pinned.length) {
      view.sel = { area: 'pinned', index: 0 };
      markSelected(false);
    }
    E.search.focus();
  }

  // ------------------------------------------------------------- drag

  function clearDragMarks() {
    var marked = document.querySelectorAll('.dragging, .drop-before, .drop-after');
    for (var i = 0; i < marked.length; i++) marked[i].classList.remove('dragging', 'drop-before', 'drop-after');
  }

  function wireDrag(item, info, axis) {
    var after = function (e) {
      var r = item.getBoundingClientRect();
      return axis === 'h' ? e.clientX > r.left + r.width / 2 : e.clientY > r.top + r.height / 2;
    };
    var accepts = function () {
      var d = view.dragging;
      return d && d.kind === info.kind && d.group === info.group && d.id !== info.id;
    };
    item.addEventListener('dragstart', function (e) {
      view.dragging = info;
      item.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', info.id);
    });
    item.addEventListener('dragover', function (e) {
      if (!accepts()) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      var a = after(e);
      item.classList.toggle('drop-after', a);
      item.classList.toggle('drop-before', !a);
    });
    item.addEventListener('dragleave', function () { item.classList.remove('drop-before', 'drop-after'); });
    item.addEventListener('drop', function (e) {
      if (!accepts()) return;
      e.preventDefault();
      var a = after(e);
      var moved = view.dragging.id;
      view.dragging = null;
      if (info.kind === 'tile') {
        var ids = state.tiles.map(function (x) { return x.id; });
        call('reorder_tiles', { ids: reorderIds(ids, moved, info.id, a) });
      } else {
        var pids = sortPinned(state.clips).map(function (c) { return c.clientId; });
        call('reorder_pinned_clips', { ids: reorderIds(pids, moved, info.id, a) });
      }
    });
    item.addEventListener('dragend', function () { view.dragging = null; clearDragMarks(); });
  }

  // ------------------------------------------------------------- date popover

  function closeDatePop() { E.datePop.hidden = true; }

  function openDatePop() {
    var df = view.dateFilter;
    var quick = $('dateQuick');
    quick.textContent = '';
    [['today', 'today'], ['yesterday', 'yesterday'], ['7d', 'last7'], ['month', 'thisMonth']].forEach(function (q) {
      var b = el('button', q[0] === df.mode ? 'on' : '', t(q[1]));
      b.type = 'button';
      b.addEventListener('click', function () {
        view.dateFilter = { mode: q[0], from: '', to: '' };
        closeDatePop();
        render();
      });
      quick.append(b);
    });
    $('dateFrom').value = df.mode === 'custom' ? df.from : '';
    $('dateTo').value = df.mode === 'custom' ? df.to : '';
    var r = E.dateBtn.getBoundingClientRect();
    E.datePop.style.top = (r.bottom + 8) + 'px';
    E.datePop.style.left = Math.max(12, r.right - 340) + 'px';
    E.datePop.hidden = false;
  }

  // ------------------------------------------------------------- dialogs

  function closeModals() {
    E.settingsVeil.hidden = true;
    E.reportVeil.hidden = true;
    closeDatePop();
  }

  function openSettings() {
    E.settingsVeil.hidden = false;
    renderSettings();
  }

  // Built again only when its controls change, so a focused button keeps the focus;
  // its texts are set in place.
  function renderAccount() {
    var acc = $('account');
    var key = [lang(), state.signedIn, state.signingIn].join(' ');
    if (acc._qbKey !== key) {
      acc._qbKey = key;
      acc.textContent = '';
      var logo = el('img');
      logo.src = 'logo.png'; logo.alt = ''; logo.width = 44; logo.height = 44;
      var who = el('div', 'who');
      who.append(userText('div', 'name'), el('div', 'sub'));
      var button = state.signedIn ? el('button', 'ghost', t('signOut')) : googleButton();
      if (state.signedIn) {
        button.type = 'button';
        button.addEventListener('click', function () { call('sign_out'); });
      }
      acc.append(logo, who, button);
    }
    var name = acc.querySelector('.name');
    var sub = acc.querySelector('.sub');
    if (state.signedIn) {
      setText(name, state.email);
      setText(sub, (state.status === 'Synced' ? '🟢' : '🟡') + ' ' + t('thisDevice', { name: state.deviceName }));
    } else {
      setText(name, t('notSignedIn'));
      setText(sub, t('signedOutText'));
    }
  }

  function renderSettings() {
    var s = state.settings;
    renderAccount();

    var hk = $('hotkey');
    var offered = state.hotkeys.length ? state.hotkeys : [DEFAULT_HOTKEY];
    if (hk.options.length !== offered.length) {
      hk.textContent = '';
      offered.forEach(function (h) { var o = el('option', '', h); o.value = h; hk.append(o); });
    }
    hk.value = str(s.hotkey) || DEFAULT_HOTKEY;

    $('syncEnabled').checked = s.syncEnabled === true;
    $('autoCopyIncoming').checked = s.autoCopyIncoming === true;
    $('pinEnabled').checked = s.pinEnabled === true;
    $('pinAfterRow').hidden = s.pinEnabled !== true;
    $('pinChangeRow').hidden = s.pinEnabled !== true;
    renderPinWhen();
    $('autoUpdate').checked = s.autoUpdate !== false;
    renderUpdateRow();
    $('language').value = lang();
    $('background').value = s.background === 'clear' || s.background === 'strong' ? s.background : 'light';
    $('launchAtStartup').checked = s.launchAtStartup === true;
    $('openTab').value = s.openTab === 'clips' ? 'clips' : 'tiles';
    $('clearBtn').textContent = t(clearArmed ? 'clearAgain' : 'clearHistory');
    $('about').textContent = t('about', { v: state.version });
  }

  function pinWhenVisible(on) {
    $('pinAmount').hidden = !on;
    $('pinUnit').hidden = !on;
  }

  function renderPinWhen() {
    var active = document.activeElement;
    if (active && (active.id === 'pinMode' || active.id === 'pinAmount' || active.id === 'pinUnit')) return;
    var minutes = num(state.settings.pinLockMinutes, 5);
    var amount = $('pinAmount');
    if (minutes > 0) {
      $('pinMode').value = 'idle';
      pinWhenVisible(true);
    } else {
      $('pinMode').value = 'open';
      pinWhenVisible(false);
      return;
    }
    if (minutes >= 60 && minutes % 60 === 0) {
      $('pinUnit').value = 'hr';
      amount.max = '24';
      amount.value = String(minutes / 60);
    } else {
      $('pinUnit').value = 'min';
      amount.max = '1440';
      amount.value = String(minutes);
    }
  }

  function savePinWhen() {
    if ($('pinMode').value === 'open') { setSetting('pinLockMinutes', 0); return; }
    var hours = $('pinUnit').value === 'hr';
    var field = $('pinAmount');
    field.max = hours ? '24' : '1440';
    var amount = Math.round(parseFloat(field.value));
    if (!isFinite(amount) || amount < 1) amount = hours ? 1 : 5;
    var minutes = hours ? amount * 60 : amount;
    if (minutes > 1440) { minutes = 1440; showToast(t('pinMax')); }
    setSetting('pinLockMinutes', minutes);
    field.value = String(hours ? minutes / 60 : minutes);
  }

  function updateOffersInstall() {
    var st = state.update.status;
    return st === 'ready' || st === 'available';
  }

  function renderUpdateRow() {
    var u = state.update;
    $('verLine').textContent = t('version', { v: state.version });
    var line = $('updLine');
    var btn = $('updBtn');
    var text, label = 'updCheck', disabled = false, cls = '';
    switch (u.status) {
      case 'latest': text = t('updLatest'); cls = 'good'; break;
      case 'checking': text = t('updChecking'); disabled = true; break;
      case 'downloading': text = t('updDownloading', { v: u.version, p: u.progress }); disabled = true; break;
      case 'installing': text = t('updInstalling'); disabled = true; break;
      case 'ready': text = t('updReadyLine', { v: u.version }); label = 'updRestart'; break;
      case 'available': text = t('updAvailLine', { v: u.version }); label = 'updNow'; break;
      case 'error': text = t('updError'); cls = 'bad'; break;
      default: text = t('updAuto');
    }
    line.textContent = text;
    line.className = cls;
    btn.textContent = t(label);
    btn.disabled = disabled;
  }

  function renderUpdateBanner() {
    var u = state.update;
    var st = u.status;
    var show = !state.locked && (st === 'ready' || st === 'available' || st === 'installing') &&
      (!u.dismissed || st === 'installing');
    E.updBanner.hidden = !show;
    if (!show) return;
    $('updTitle').textContent = t(st === 'available' ? 'updAvail' : 'updReady', { v: u.version });
    $('updSub').textContent = '· ' + (st === 'installing' ? t('updInstalling') : (u.notes || t('updSub')));
    var go = $('updGo');
    go.textContent = t(st === 'available' ? 'updNow' : 'updRestart');
    go.disabled = st === 'installing';
    $('updLater').hidden = st === 'installing';
  }

  function pressClear() {
    var btn = $('clearBtn');
    if (!clearArmed) {
      clearArmed = setTimeout(function () {
        clearArmed = 0;
        btn.textContent = t('clearHistory');
      }, 3000);
      btn.textContent = t('clearAgain');
      return;
    }
    clearTimeout(clearArmed);
    clearArmed = 0;
    btn.textContent = t('clearHistory');
    showToast(t('cleared'));
    call('clear_clips');
  }

  // ------------------------------------------------------------- PIN pad

  function lockActive() { return state.locked || !!view.pinFlow; }

  function buildPad() {
    var pad = $('pinPad');
    pad.textContent = '';
    ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'cancel', '0', 'back'].forEach(function (k) {
      var label = k === 'cancel' ? t('cancel') : k === 'back' ? '⌫' : k;
      var b = el('button', k.length > 1 ? 'key word' : 'key', label);
      b.type = 'button';
      b.setAttribute('data-key', k);
      b.addEventListener('click', function () { pinKey(k); });
      pad.append(b);
    });
    padLang = lang();
  }

  function renderLock() {
    if (!lockActive()) {
      E.lock.hidden = true;
      $('erase').hidden = true;
      return;
    }
    E.lock.hidden = false;
    var step = state.locked ? 'unlock' : view.pinFlow.mode;
    var keys = {
      unlock: ['lockTitle', 'lockSub'], current: ['pinCurrent', 'pinCurrentSub'],
      new: ['pinNew', 'pinNewSub'], confirm: ['pinConfirm', 'pinConfirmSub']
    }[step];
    $('pinTitle').textContent = t(keys[0]);
    var sub = $('pinSub');
    var red = true;
    if (view.pinMessage) sub.textContent = view.pinMessage;
    else if (step === 'unlock' && state.pinBlockedFor > 0) sub.textContent = t('pinBlocked', { s: state.pinBlockedFor });
    else { sub.textContent = t(keys[1]); red = false; }
    sub.classList.toggle('err', red);
    var dots = $('pinDots').children;
    for (var i = 0; i < dots.length; i++) dots[i].classList.toggle('on', i < view.pinDigits.length);
    var forgot = $('pinForgot');
    forgot.hidden = !(step === 'unlock' || step === 'current');
    forgot.textContent = t(state.email ? 'forgotGoogle' : 'forgotErase');
    if (padLang !== lang()) buildPad();
    var keysEls = $('pinPad').children;
    for (i = 0; i < keysEls.length; i++) keysEls[i].disabled = view.pinBusy;
  }

  function pinShake(message) {
    view.pinMessage = message;
    view.pinDigits = '';
    var dots = $('pinDots');
    dots.classList.remove('shake');
    void dots.offsetWidth; // restart the animation
    dots.classList.add('shake');
    render();
  }

  function startPinFlow(purpose) {
    closeModals();
    view.pinFlow = { purpose: purpose, mode: purpose === 'enable' ? 'new' : 'current', current: '', first: '' };
    view.pinDigits = '';
    view.pinMessage = '';
    render();
  }

  function endPinFlow(message) {
    view.pinFlow = null;
    view.pinDigits = '';
    view.pinMessage = '';
    render();
    if (message) showToast(message);
    if (!state.locked) openSettings();
  }

  function pinKey(key) {
    if (view.pinBusy) return;
    if (key === 'cancel') {
      if (state.locked) hidePanel();
      else endPinFlow();
      return;
    }
    if (key === 'back') {
      view.pinDigits = view.pinDigits.slice(0, -1);
      render();
      return;
    }
    if (!/^[0-9]$/.test(key) || view.pinDigits.length >= 4) return;
    view.pinDigits += key;
    view.pinMessage = '';
    render();
    if (view.pinDigits.length < 4) return;
    var pin = view.pinDigits;
    var flow = view.pinFlow;
    var request = null;
    var onDone = null;
    if (state.locked) {
      request = host.invoke('unlock', { pin: pin });
      onDone = function () { view.pinDigits = ''; };
    } else if (flow.mode === 'current' && flow.purpose === 'disable') {
      request = host.invoke('disable_pin', { current: pin });
      onDone = function () { endPinFlow(t('pinOff')); };
    } else if (flow.mode === 'current') {
      flow.current = pin; flow.mode = 'new'; view.pinDigits = ''; render();
      return;
    } else if (flow.mode === 'new') {
      flow.first = pin; flow.mode = 'confirm'; view.pinDigits = ''; render();
      return;
    } else if (pin !== flow.first) {
      flow.mode = 'new'; flow.first = '';
      pinShake(t('pinMismatch'));
      return;
    } else {
      request = host.invoke('set_pin', { pin: pin, current: flow.current || null });
      onDone = function () { endPinFlow(t(flow.purpose === 'change' ? 'pinChanged' : 'pinOn')); };
    }
    view.pinBusy = true;
    render();
    request.then(function () {
      view.pinBusy = false;
      onDone();
    }, function (e) {
      view.pinBusy = false;
      var text = errText(e);
      var f = view.pinFlow;
      if (f && f.mode !== 'current' && /^(wrong|blocked):/.test(text)) { f.mode = 'current'; f.current = ''; }
      pinShake(pinError(e, lang()));
    }).then(function () { view.pinBusy = false; render(); });
  }

  function forgot() {
    host.invoke('forgot_pin', { erase: false }).then(function () {
      showToast(t('browserOpened'));
    }, function (e) {
      if (errText(e) === 'erase-needed') $('erase').hidden = false;
      else showToast(errText(e));
    });
  }

  // ------------------------------------------------------------- tutorial

  function keyCaps(box, hotkey) {
    var row = el('div', 'keys');
    hotkey.split('+').forEach(function (part, i) {
      var k = el('span', 'cap', part);
      k.style.animationDelay = (i * 0.15) + 's';
      row.append(k);
    });
    box.append(row);
  }

  function miniTile(title, text, style) {
    var d = el('div', 'mini');
    d.append(el('b', '', title), el('span', '', text));
    d.setAttribute('style', style);
    return d;
  }

  var TOUR_ART = [
    function (box, hotkey) { keyCaps(box, hotkey); },
    function (box) {
      box.append(miniTile('Welcome reply', 'Hello! Thanks for reaching out.', 'left:40px;top:22px;width:190px;background:#fde8c8'),
        miniTile('Follow-up', 'Just checking in…', 'right:40px;top:22px;width:150px;background:#cdeefc'));
      var hand = el('span', 'hand', '👆');
      hand.setAttribute('style', 'left:180px;top:70px');
      var field = el('div', 'reply');
      field.append(el('span', '', 'Reply: '), el('span', 'typed', 'Hello! Thanks for reaching out.'));
      box.append(hand, field);
    },
    function (box) {
      var p = el('div', 'miniCol');
      p.append(el('b', '', '📌 Pinned'), miniTile('GCash', '0917 000 0000', ''));
      var c = el('div', 'miniCol');
      var slide = miniTile('', 'Meeting at 3 PM', '');
      slide.classList.add('slide');
      c.append(el('b', '', '📋 Copied'), slide, miniTile('', 'maria.santos@example.com', ''));
      box.append(p, c);
    },
    function (box) {
      var row = el('div', 'syncRow');
      ['💻', '⇄', '🔒', '⇄', '🌐'].forEach(function (g) { row.append(el('span', g === '⇄' ? 'arrow' : '', g)); });
      box.append(row);
    },
    function (box) { box.append(el('span', 'padlock', '🔐')); }
  ];

  function hotkeyText() { return str(state.settings.hotkey) || DEFAULT_HOTKEY; }

  function renderTour() {
    var show = view.tourStep >= 0 && !lockActive();
    E.tour.hidden = !show;
    if (!show) return;
    var step = view.tourStep;
    var last = TOUR_ART.length - 1;
    var art = $('tourArt');
    art.textContent = '';
    art.className = 'tourArt art' + (step + 1);
    TOUR_ART[step](art, hotkeyText());
    $('tourTitle').textContent = t('tour' + (step + 1) + 'T');
    $('tourText').textContent = t('tour' + (step + 1), { key: hotkeyText() });
    var dots = $('tourDots');
    dots.textContent = '';
    for (var i = 0; i <= last; i++) dots.append(el('i', i === step ? 'on' : ''));
    $('tourBack').style.visibility = step === 0 ? 'hidden' : '';
    $('tourSkip').style.visibility = step === last ? 'hidden' : '';
    $('tourNext').textContent = t(step === last ? 'tourDone' : 'tourNext');
  }

  function openTour() {
    closeModals();
    view.tourStep = 0;
    render();
  }

  function endTour() {
    view.tourStep = -1;
    view.tourDismissed = true;
    E.tour.hidden = true;
    if (state.settings.tutorialDone !== true) setSetting('tutorialDone', true);
    E.search.focus();
  }

  function tourNext() {
    if (view.tourStep >= TOUR_ART.length - 1) { endTour(); return; }
    view.tourStep++;
    render();
  }

  function tourBack() {
    if (view.tourStep > 0) { view.tourStep--; render(); }
  }

  function tourShowing() { return view.tourStep >= 0 && !lockActive(); }

  function maybeStartTour() {
    if (view.tourStep >= 0 || view.tourDismissed || !state.hasSettings) return;
    if (state.settings.tutorialDone !== false || lockActive()) return;
    openTour();
  }

  // ------------------------------------------------------------- report form

  function renderDrop() {
    var drop = $('drop');
    var label = $('dropLabel');
    var f = view.reportFile;
    // The two markup strings come from our own tables; the file name is escaped.
    if (f) label.innerHTML = t('fileChosen', { size: (f.size / 1048576).toFixed(1), name: escapeHtml(f.name) });
    else label.innerHTML = t('dropText');
    drop.classList.toggle('has', !!f);
  }

  function openReport() {
    E.settingsVeil.hidden = true;
    E.reportVeil.hidden = false;
    view.reportKind = 'bug';
    view.reportFile = null;
    $('reportForm').reset();
    $('reportInfo').checked = true;
    renderKinds();
    renderDrop();
    render();
    setTimeout(function () { $('reportMessage').focus(); }, 30);
  }

  function renderKinds() {
    var kinds = $('kinds').children;
    for (var i = 0; i < kinds.length; i++) kinds[i].classList.toggle('on', kinds[i].getAttribute('data-kind') === view.reportKind);
  }

  function takeFile(file) {
    if (!file) return;
    if (UPLOAD_TYPES.indexOf(file.type) === -1) { showToast(t('badType')); return; }
    if (file.size > MAX_UPLOAD) { showToast(t('tooBig')); return; }
    view.reportFile = file;
    renderDrop();
  }

  function chooseFile() {
    call('keep_open', { on: true }).then(function () { $('reportFile').click(); });
  }

  function sendReport(e) {
    e.preventDefault();
    var msgEl = $('reportMessage');
    var message = msgEl.value.trim();
    if (message.length < 5) { showToast(t('needMessage')); msgEl.focus(); return; }
    var btn = $('reportSend');
    btn.disabled = true;
    view.sending = true;
    btn.textContent = t('sending');
    var networkFailed = false;
    host.invoke('report_context').then(function (ctx) {
      ctx = isObj(ctx) ? ctx : {};
      var body = new FormData();
      body.append('kind', view.reportKind);
      body.append('message', message);
      body.append('videoLink', $('reportLink').value.trim());
      body.append('appInfo', $('reportInfo').checked && isObj(ctx.appInfo) ? JSON.stringify(ctx.appInfo) : '{}');
      if (view.reportFile) body.append('file', view.reportFile, view.reportFile.name);
      var headers = {};
      if (str(ctx.token)) headers.Authorization = 'Bearer ' + str(ctx.token);
      return fetch(str(ctx.apiBase) + '/v1/reports', { method: 'POST', headers: headers, body: body })
        .catch(function (err) { networkFailed = true; throw err; });
    }).then(function (res) {
      return res.text().then(function (text) {
        var answer = {};
        try { answer = JSON.parse(text); } catch (x) { answer = {}; }
        if (!isObj(answer)) answer = {};
        if (res.status < 200 || res.status > 299) {
          throw new Error(typeof answer.message === 'string' && answer.message ? answer.message : t('reportFailed'));
        }
      });
    }).then(function () {
      E.reportVeil.hidden = true;
      showToast(t('sent'));
    }, function (err) {
      // A network failure reads differently in each web view; all are ours to word.
      var text = networkFailed ? '' : errText(err);
      showToast(text && text !== 'Failed to fetch' ? text : t('reportFailed'));
    }).then(function () {
      btn.disabled = false;
      view.sending = false;
      btn.textContent = t('send');
    });
  }

  // ------------------------------------------------------------- keys

  function isSearchField(node) { return node === E.search || node === E.copiedSearch; }

  function dialogOpen() { return !E.settingsVeil.hidden || !E.reportVeil.hidden; }

  // The layer in front that holds the keyboard, if any.
  function focusLayer() {
    if (lockActive()) return E.lock;
    if (tourShowing()) return E.tour;
    if (!E.settingsVeil.hidden) return E.settingsVeil;
    if (!E.reportVeil.hidden) return E.reportVeil;
    return null;
  }

  function focusables(box) {
    return Array.prototype.filter.call(box.querySelectorAll('button, input, select, textarea, [tabindex]'), function (x) {
      return !x.disabled && x.tabIndex >= 0 && x.getClientRects().length > 0 && getComputedStyle(x).visibility !== 'hidden';
    });
  }

  // Tab and Shift+Tab go round the layer's controls and never reach the board behind it.
  function cycleFocus(e, box) {
    e.preventDefault();
    var list = focusables(box);
    if (!list.length) return;
    var i = list.indexOf(document.activeElement);
    var n = list.length;
    list[i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? n - 1 : 1)) % n].focus();
  }

  // A focused button takes Enter and Space itself.
  function pressesButton(key, target, box) {
    return (key === 'Enter' || key === ' ') && !!target && target.tagName === 'BUTTON' && box.contains(target);
  }

  function onKey(e) {
    var key = e.key;
    var target = e.target;
    var layer = focusLayer();
    if (key === 'Tab' && layer) { cycleFocus(e, layer); return; }
    if (tourShowing()) {
      if (key === 'Escape') { e.preventDefault(); endTour(); }
      else if (key === 'Enter' && (target === $('tourSkip') || target === $('tourBack'))) { /* pressed */ }
      else if (key === 'ArrowRight' || key === 'Enter') { e.preventDefault(); tourNext(); }
      else if (key === 'ArrowLeft' && view.tourStep > 0) { e.preventDefault(); tourBack(); }
      return;
    }
    if (lockActive()) {
      if (/^[0-9]$/.test(key)) { e.preventDefault(); pinKey(key); }
      else if (key === 'Backspace') { e.preventDefault(); pinKey('back'); }
      else if (key === 'Escape') { e.preventDefault(); pinKey('cancel'); }
      else if (!pressesButton(key, target, E.lock)) e.preventDefault();
      return;
    }
    if (key === 'Escape') {
      e.preventDefault();
      if (!E.datePop.hidden) closeDatePop();
      else if (dialogOpen()) { closeModals(); E.search.focus(); }
      else if (document.activeElement === E.copiedSearch && E.copiedSearch.value) { E.copiedSearch.value = ''; render(); }
      else if (E.search.value) { E.search.value = ''; render(); }
      else hidePanel();
      return;
    }
    if (dialogOpen()) return;
    var tag = target && target.tagName;
    if ((tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') && !isSearchField(target)) return;
    if (key === 'Tab') {
      e.preventDefault();
      switchTab(tab() === 'tiles' ? 'clips' : 'tiles');
      return;
    }
    if (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'ArrowUp' || key === 'ArrowDown') {
      if (isSearchField(target) && (key === 'ArrowLeft' || key === 'ArrowRight') && target.value) return;
      e.preventDefault();
      moveSelection(key);
      return;
    }
    if (pressesButton(key, target, E.datePop) || pressesButton(key, target, E.updBanner)) return;
    if (key === 'Enter') {
      var item = selectedItem();
      if (item) { e.preventDefault(); pick(item.text, !e.shiftKey); }
      return;
    }
    if (key === 'Delete') {
      if (tab() === 'clips' && !isSearchField(target)) {
        var sel = selectedItem();
        if (sel && sel.clientId) call('delete_clip', { clientId: sel.clientId });
      }
      return;
    }
    var active = document.activeElement;
    if (Array.from(key).length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey && !isSearchField(active)) {
      E.search.focus();
    }
  }

  // ------------------------------------------------------------- wiring

  function wire() {
    document.addEventListener('keydown', onKey);
    [E.tilesView, $('pinnedList'), $('copiedList')].forEach(function (box) {
      box.addEventListener('click', onItemClick);
      box.addEventListener('mouseover', onItemOver);
    });

    E.search.addEventListener('input', function () {
      view.sel.index = 0;
      render();
    });
    E.copiedSearch.addEventListener('input', function () {
      view.sel = { area: 'copied', index: 0 };
      render();
    });

    document.querySelectorAll('.tab').forEach(function (b) {
      b.addEventListener('click', function () { switchTab(b.getAttribute('data-tab')); });
    });
    E.viewSwitch.querySelectorAll('button').forEach(function (b) {
      b.addEventListener('click', function () { setSetting('tilesView', b.getAttribute('data-view')); });
    });
    $('settingsBtn').addEventListener('click', function () {
      if (E.settingsVeil.hidden) openSettings(); else closeModals();
    });
    $('closeBtn').addEventListener('click', hidePanel);
    $('madeBy').addEventListener('click', function () { host.invoke('open_link', { which: 'norvexa' }).catch(function () {}); });

    document.addEventListener('mousedown', function (e) {
      var target = e.target;
      if (!E.datePop.hidden && !E.datePop.contains(target) && !E.dateBtn.contains(target)) closeDatePop();
      if ((target === document.body || target === $('dim') || target === E.tilesView || target === E.clipsView) && !dialogOpen()) {
        hidePanel();
      }
    });

    E.dateBtn.addEventListener('click', function () {
      if (E.datePop.hidden) openDatePop(); else closeDatePop();
    });
    $('dateApply').addEventListener('click', function () {
      var from = $('dateFrom').value, to = $('dateTo').value;
      view.dateFilter = from || to ? { mode: 'custom', from: from, to: to } : { mode: 'all', from: '', to: '' };
      closeDatePop();
      render();
    });
    $('dateClear').addEventListener('click', function () {
      view.dateFilter = { mode: 'all', from: '', to: '' };
      closeDatePop();
      render();
    });

    document.querySelectorAll('[data-close]').forEach(function (b) { b.addEventListener('click', closeModals); });
    [E.settingsVeil, E.reportVeil].forEach(function (veil) {
      veil.addEventListener('mousedown', function (e) { if (e.target === veil) closeModals(); });
    });

    // Settings controls.
    $('hotkey').addEventListener('change', function () { setSetting('hotkey', this.value); });
    ['syncEnabled', 'autoCopyIncoming', 'autoUpdate', 'launchAtStartup'].forEach(function (id) {
      $(id).addEventListener('change', function () { setSetting(id, this.checked); });
    });
    ['language', 'background', 'openTab'].forEach(function (id) {
      $(id).addEventListener('change', function () { setSetting(id, this.value); });
    });
    $('pinEnabled').addEventListener('change', function () {
      var on = state.settings.pinEnabled === true;
      this.checked = on;
      startPinFlow(on ? 'disable' : 'enable');
    });
    $('pinMode').addEventListener('change', function () {
      var idle = this.value === 'idle';
      pinWhenVisible(idle);
      if (idle && !$('pinAmount').value) { $('pinAmount').value = '5'; $('pinUnit').value = 'min'; }
      savePinWhen();
    });
    $('pinAmount').addEventListener('change', savePinWhen);
    $('pinUnit').addEventListener('change', savePinWhen);
    $('pinChange').addEventListener('click', function () { startPinFlow('change'); });
    $('updBtn').addEventListener('click', function () { call(updateOffersInstall() ? 'install_update' : 'check_updates'); });
    $('updGo').addEventListener('click', function () { call('install_update'); });
    $('updLater').addEventListener('click', function () { call('dismiss_update'); });
    $('clearBtn').addEventListener('click', pressClear);
    $('reportBtn').addEventListener('click', openReport);
    $('privacyBtn').addEventListener('click', function () { host.invoke('open_link', { which: 'privacy' }).catch(function () {}); });
    $('tourBtn').addEventListener('click', openTour);

    // PIN card.
    buildPad();
    $('pinForgot').addEventListener('click', forgot);
    $('eraseCancel').addEventListener('click', function () { $('erase').hidden = true; });
    $('eraseYes').addEventListener('click', function () {
      $('erase').hidden = true;
      call('forgot_pin', { erase: true }).then(function (ok) { if (ok) endPinFlow(t('pinOff')); });
    });

    // Tutorial.
    $('tourSkip').addEventListener('click', endTour);
    $('tourBack').addEventListener('click', tourBack);
    $('tourNext').addEventListener('click', tourNext);

    // Report form.
    $('kinds').querySelectorAll('button').forEach(function (b) {
      b.addEventListener('click', function () { view.reportKind = b.getAttribute('data-kind'); renderKinds(); });
    });
    var drop = $('drop');
    var input = $('reportFile');
    drop.addEventListener('click', chooseFile);
    drop.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); chooseFile(); }
    });
    input.addEventListener('change', function () {
      call('keep_open', { on: false });
      takeFile(input.files && input.files[0]);
      input.value = '';
    });
    input.addEventListener('cancel', function () { call('keep_open', { on: false }); });
    var carriesFiles = function (e) {
      var types = e.dataTransfer && e.dataTransfer.types;
      return !!types && Array.prototype.indexOf.call(types, 'Files') !== -1;
    };
    drop.addEventListener('dragover', function (e) {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault();
      drop.classList.remove('over');
      takeFile(e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
    });
    $('reportForm').addEventListener('submit', sendReport);

    window.addEventListener('focus', function () { call('keep_open', { on: false }); });
  }

  function onState(payload) {
    state = normalizeState(payload);
    pruneCaches();
    warmSearch();
    if (view.tab === null) view.tab = state.settings.openTab === 'clips' ? 'clips' : 'tiles';
    if (view.editing !== null) return;
    render();
    maybeStartTour();
  }

  function onBackdrop(payload) {
    if (typeof payload === 'string' && payload) {
      E.backdrop.style.backgroundImage = 'url("' + payload.replace(/["\\\n]/g, '') + '")';
      E.backdrop.classList.add('on');
    } else {
      E.backdrop.style.backgroundImage = '';
      E.backdrop.classList.remove('on');
    }
    render();
  }

  function onOpened() {
    // The view is reset while the window maps: no colour fades on that first frame,
    // or a tab's label passes through white on white.
    document.body.classList.add('opening');
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { document.body.classList.remove('opening'); });
    });
    closeModals();
    view.pinFlow = null;
    view.pinDigits = '';
    view.pinMessage = '';
    stopEditing();
    E.search.value = '';
    E.copiedSearch.value = '';
    view.tab = state.settings.openTab === 'clips' ? 'clips' : 'tiles';
    selectStart();
    render();
    maybeStartTour();
    setTimeout(function () {
      if (!lockActive() && !tourShowing()) E.search.focus();
    }, 30);
  }

  function start() {
    wire();
    host.listen('state', onState).catch(function () {});
    host.listen('toast', function (text) { showToast(str(text)); }).catch(function () {});
    host.listen('backdrop', onBackdrop).catch(function () {});
    host.listen('opened', onOpened).catch(function () {});
    setInterval(function () {
      if (view.editing === null && !dialogOpen() && document.hasFocus()) render();
    }, 30000);
    host.invoke('get_state').then(function (payload) {
      state = normalizeState(payload);
    pruneCaches();
    warmSearch();
      view.tab = state.settings.openTab === 'clips' ? 'clips' : 'tiles';
      selectStart();
      render();
      maybeStartTour();
      if (!tourShowing()) E.search.focus();
    }, function () {
      render();
    });
  }

  start();
}
