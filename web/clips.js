// The Pinned and Copied lists: kept items, the title editor and the date filter.
import { cut, isLink, isLong, typeIcon } from './text.js';
import { ago, dateFilterLabel, dateRange, dayLabel, typedDate } from './dates.js';
import { FRESH_MS, deviceColor, pillColor, sortPinned } from './model.js';
import { $, el, lang, setText, t, userText } from './page.js';
import { call } from './host.js';
import { clipFlag, clipLow, clipTextLow, copiedQuery, query } from './search.js';
import { chipRow, emptyCard, pinButton, render } from './render.js';
import { wireDrag } from './drag.js';

export function renderClips(P) {
  dropItemFocus();
  var L = lang(P);
  var now = Date.now();
  var q = query(P);
  var cq = copiedQuery(P);

  chipRow(P, $('pinnedChips'), [['all', 'chipAll'], ['text', 'chipText'], ['links', 'chipLinks'], ['titled', 'chipTitled']],
    P.view.pinnedChip, function (c) { P.view.pinnedChip = c; });
  var allPinned = sortPinned(P.state.clips);
  setText($('pinnedCount'), allPinned.length + ' / ' + P.state.maxPinnedClips);
  var chip = P.view.pinnedChip;
  var pinned = allPinned.filter(function (c) {
    if (q && clipLow(P, c).indexOf(q) === -1) return false;
    if (chip === 'links') return clipFlag(c, 'link', isLink);
    if (chip === 'text') return !clipFlag(c, 'link', isLink);
    if (chip === 'titled') return c.title !== '';
    return true;
  });
  var drag = !q && chip === 'all';
  var list = $('pinnedList');
  // An open title editor goes first, as it always did: its removal may end it.
  if (P.view.editing !== null || list.querySelector('.titleInput')) list.textContent = '';
  P.drawn = new Set();
  P.view.areas.pinned = [];
  var nodes = [];
  pinned.forEach(function (c) { nodes.push(pinnedCard(P, c, drag, now, L)); });
  if (!pinned.length) nodes.push(emptyCard(P, allPinned.length ? 'noMatch' : 'emptyPinned', true));
  fillList(list, nodes);

  chipRow(P, $('copiedChips'), [['all', 'chipAll'], ['thisPc', 'chipThisPc'], ['other', 'chipOther'], ['links', 'chipLinks'], ['long', 'chipLong']],
    P.view.copiedChip, function (c) { P.view.copiedChip = c; P.view.sel = { area: 'copied', index: 0 }; });
  var df = P.view.dateFilter;
  setText(P.E.dateBtn, df.mode === 'all' ? t(P, 'dateBtn') + ' ▾' : '📅 ' + dateFilterLabel(df, L) + ' ▾');
  P.E.dateBtn.classList.toggle('on', df.mode !== 'all');
  var range = dateRange(df, now);
  var unpinned = P.state.clips.filter(function (c) { return !c.pinned; });
  var cchip = P.view.copiedChip;
  var own = P.state.deviceId;
  var copied = unpinned.filter(function (c) {
    if (q || cq) {
      var low = clipTextLow(P, c);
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
  P.view.areas.copied = [];
  nodes = [];
  var lastDay = null;
  var heads = new Map();
  copied.forEach(function (c) {
    var day = dayLabel(c.createdAt, now, L);
    if (day !== lastDay) {
      var head = P.dayHeads.get(day);
      if (!head || P.drawn.has(head)) head = el('div', 'dayHead', day);
      P.drawn.add(head);
      heads.set(day, head);
      nodes.push(head);
      lastDay = day;
    }
    nodes.push(copiedCard(P, c, now, L));
  });
  P.dayHeads = heads;
  if (!copied.length) nodes.push(emptyCard(P, unpinned.length ? 'noMatch' : 'emptyCopied', true));
  fillList(list, nodes);
}

// Drawn clip items are kept per clip id and reused by the next render while
// everything they show is the same: building and laying out 200 items costs
// more than a frame, and most renders change a few items or none.

export function sameValues(a, b) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The kept item for this clip when it was P.drawn from the same values and is
// not P.drawn yet by this render (a malformed state may repeat an id).
// Items past the first screenful skip layout until scrolled near (see the
// style sheet); the first ones are always P.drawn, or one that is placed at the
// lower edge shows as an empty card for a frame.
// A list has the window less its header and footer; a clip item with its gap
// is at least 80 px high, a tile card 160 px in columns of at least 230 px.
export function farMark(index) {
  return index >= Math.ceil((window.innerHeight - 150) / 80) + 2 ? ' far' : '';
}
export function farTile(index, list) {
  var perRow = list ? 1 : Math.max(1, Math.floor(window.innerWidth / 230));
  var rows = Math.ceil(window.innerHeight / (list ? 50 : 160)) + 1;
  return index >= perRow * rows ? ' far' : '';
}

// The engine lays a far item out once it finds it near the visible part of the
// page; WebKitGTK looks only within the list's visible part itself, and only
// after the frame that shows the item there: on a fast scroll the item is an
// empty card for that frame. So an item within a list's height of the list's
// visible part is marked near (data-near) and laid out ahead of time.
export function watchNear(P, box, item) {
  if (typeof IntersectionObserver === 'undefined') return;
  var watch = P.nearWatch.get(box);
  if (!watch) {
    watch = new IntersectionObserver(function (entries) {
      for (var i = 0; i < entries.length; i++) entries[i].target.toggleAttribute('data-near', entries[i].isIntersecting);
    }, { root: box, rootMargin: '100% 0px' });
    P.nearWatch.set(box, watch);
  }
  watch.observe(item);
}
export function unwatchNear(P, box, item) {
  var watch = P.nearWatch.get(box);
  if (watch) { if (item) watch.unobserve(item); else watch.disconnect(); }
}

// A kept item leaves the cache: nothing watches it any more.
export function dropKept(P, area, id) {
  var e = P.itemCache[area].get(id);
  if (!e) return;
  unwatchNear(P, $(area + 'List'), e.el);
  P.itemCache[area].delete(id);
}

export function keptItem(P, area, id, values, cls) {
  var e = P.itemCache[area].get(id);
  if (!e || P.drawn.has(e.el) || !sameValues(e.values, values)) return null;
  P.drawn.add(e.el);
  // Marks put on by selection and dragging go, as on a new item.
  if (e.el.className !== cls) e.el.className = cls;
  return e.el;
}

export function keepItem(P, area, id, item, values) {
  P.drawn.add(item);
  dropKept(P, area, id);
  P.itemCache[area].set(id, { el: item, values: values });
  watchNear(P, $(area + 'List'), item);
}

// Makes the list's children exactly `nodes`, leaving kept ones in place so
// that they keep their layout.
export function fillList(box, nodes) {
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
export function dropItemFocus() {
  var a = document.activeElement;
  if (!a || a === document.body || a.classList.contains('titleInput')) return;
  if ($('pinnedList').contains(a) || $('copiedList').contains(a) || a.classList.contains('chip')) a.blur();
}

export function deviceLabel(P, c) {
  if (c.deviceId === P.state.deviceId) return t(P, 'thisPc');
  return c.deviceName ? cut(c.deviceName, 80) : t(P, 'otherDevice');
}

// Clip items are cloned from prototypes, one per kind, language and device
// colour, and their clicks are handled by the list: with 200 clips a render
// must stay within one frame.
export function clipItem(P, kind, cls, color, dev, text, time) {
  var key = kind + ' ' + lang(P) + ' ' + color;
  var proto = P.clipProtos.get(key);
  if (!proto) {
    proto = el('div', 'clip');
    var stripe = el('span', 'stripe');
    stripe.style.background = color;
    var meta = el('div', 'meta');
    var devEl = userText('span', 'dev');
    devEl.style.backgroundColor = pillColor(color);
    var acts = el('span', 'acts');
    ['copy', 'del'].forEach(function (act) {
      var b = el('button', 'act');
      b.append(el('span', 'glyph', act === 'copy' ? '⧉' : '🗑'));
      b.type = 'button';
      b.tabIndex = -1;
      b.setAttribute('data-act', act);
      b.title = t(P, act === 'copy' ? 'copyOnly' : 'del');
      acts.append(b);
    });
    meta.append(devEl, el('span', 'time'), acts);
    var pinned = kind === 'pinned';
    proto.append(stripe, pinButton(P, pinned, pinned ? '📌' : '📍'), userText('div', 'cText'), meta);
    P.clipProtos.set(key, proto);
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

export function pinnedCard(P, c, drag, now, L) {
  var editing = P.view.editing === c.clientId;
  var cls = 'clip pinned' + (editing ? ' editing' : '') + farMark(P.view.areas.pinned.length);
  var color = deviceColor(c, P.state.deviceId);
  var dev = deviceLabel(P, c);
  var shown = cut(c.text, 320);
  var time = ago(c.createdAt, now, L, true);
  // Every text of the item but these comes from the language's table.
  var values = [L, drag, color, dev, shown, time, c.title];
  var item = editing ? null : keptItem(P, 'pinned', c.clientId, values, cls);
  if (item) {
    item._qb = { area: 'pinned', index: P.view.areas.pinned.length, text: c.text, clientId: c.clientId };
    P.view.areas.pinned.push({ el: item, text: c.text, clientId: c.clientId });
    return item;
  }
  item = clipItem(P, 'pinned', cls, color, dev, shown, time);
  if (editing) dropKept(P, 'pinned', c.clientId);
  else keepItem(P, 'pinned', c.clientId, item, values);
  if (drag) {
    var handle = el('span', 'handle', '⋮⋮');
    handle.title = t(P, 'dragHint');
    item.insertBefore(handle, item.children[1]);
  }
  var text = item.querySelector('.cText');
  var line = el('div', 'titleLine');
  var editor = null;
  if (editing) {
    editor = titleEditor(P, c);
    line.append(editor, el('span', 'hint', t(P, 'titleHint')));
  } else {
    var tb = el('button', c.title ? 'titleBtn' : 'titleBtn none', c.title ? cut(c.title, 200) : t(P, 'addTitle'));
    if (c.title) tb.dir = 'auto';
    tb.type = 'button';
    tb.title = t(P, 'titlePh');
    line.append(tb);
  }
  item.insertBefore(line, text);
  item._qb = { area: 'pinned', index: P.view.areas.pinned.length, text: c.text, clientId: c.clientId };
  if (drag && !editing) {
    item.draggable = true;
    wireDrag(P, item, { kind: 'clip', id: c.clientId, group: 'p' }, 'v');
  }
  P.view.areas.pinned.push({ el: item, text: c.text, clientId: c.clientId });
  if (editor) setTimeout(function () { if (editor.isConnected) { editor.focus(); editor.select(); } }, 0);
  return item;
}

export function titleEditor(P, c) {
  var input = el('input', 'titleInput');
  input.type = 'text';
  input.maxLength = 120;
  input.value = c.title;
  input.placeholder = t(P, 'titlePh');
  var done = false;
  var end = function (save) {
    if (done) return;
    done = true;
    P.endEditor = null;
    P.view.editing = null;
    if (save) call(P, 'set_clip_title', { clientId: c.clientId, title: input.value });
    render(P);
  };
  P.endEditor = end;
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

export function stopEditing(P) {
  if (P.endEditor) P.endEditor(false);
  P.view.editing = null;
}

export function copiedCard(P, c, now, L) {
  var fresh = c.deviceId !== P.state.deviceId && now - c.createdAt < FRESH_MS;
  var cls = (fresh ? 'clip fresh' : 'clip') + farMark(P.view.areas.copied.length);
  var color = deviceColor(c, P.state.deviceId);
  var dev = deviceLabel(P, c);
  var shown = clipFlag(c, 'icon', typeIcon) + ' ' + cut(c.text, 320);
  var time = ago(c.createdAt, now, L, false);
  var values = [L, fresh, color, dev, shown, time];
  var item = keptItem(P, 'copied', c.clientId, values, cls);
  if (!item) {
    item = clipItem(P, 'copied', cls, color, dev, shown, time);
    keepItem(P, 'copied', c.clientId, item, values);
    if (fresh) item.insertBefore(el('span', 'badge', t(P, 'newTag')), item.children[1]);
  }
  item._qb = { area: 'copied', index: P.view.areas.copied.length, text: c.text, clientId: c.clientId };
  P.view.areas.copied.push({ el: item, text: c.text, clientId: c.clientId });
  return item;
}

export function closeDatePop(P) { P.E.datePop.hidden = true; }

export function openDatePop(P) {
  var df = P.view.dateFilter;
  var quick = $('dateQuick');
  quick.textContent = '';
  [['today', 'today'], ['yesterday', 'yesterday'], ['7d', 'last7'], ['month', 'thisMonth']].forEach(function (q) {
    var b = el('button', q[0] === df.mode ? 'on' : '', t(P, q[1]));
    b.type = 'button';
    b.addEventListener('click', function () {
      P.view.dateFilter = { mode: q[0], from: '', to: '' };
      closeDatePop(P);
      render(P);
    });
    quick.append(b);
  });
  $('dateFrom').value = df.mode === 'custom' ? df.from : '';
  $('dateTo').value = df.mode === 'custom' ? df.to : '';
  P.view.dateTyped = null;
  var r = P.E.dateBtn.getBoundingClientRect();
  P.E.datePop.style.top = (r.bottom + 8) + 'px';
  P.E.datePop.style.left = Math.max(12, r.right - 340) + 'px';
  P.E.datePop.hidden = false;
  // Typing goes to the first date at once (a press on a field may open the
  // engine's picker instead, which takes no typing).
  $('dateFrom').focus();
}

// Some engines ignore digits typed into a date field (WebKitGTK: only its
// picker sets one). When a digit changes nothing, the page keeps it, and sets
// the field once eight digits name a day.
export function typeDate(P, e, field) {
  if (e.key === 'Backspace' || e.key === 'Delete' || e.key === 'Tab') { P.view.dateTyped = null; return; }
  if (!/^[0-9]$/.test(e.key)) return;
  var before = field.value;
  var taken = false;
  var onInput = function () { taken = true; };
  field.addEventListener('input', onInput);
  setTimeout(function () {
    field.removeEventListener('input', onInput);
    if (taken || field.value !== before) { P.view.dateTyped = null; return; }
    var kept = P.view.dateTyped && P.view.dateTyped.field === field ? P.view.dateTyped.digits : '';
    var digits = (kept + e.key).slice(-8);
    P.view.dateTyped = { field: field, digits: digits };
    var value = digits.length === 8 ? typedDate(digits) : null;
    if (value) { field.value = value; P.view.dateTyped = null; }
  }, 0);
}
