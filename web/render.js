// Drawing the board from the page record: texts, tabs, the tiles and the frame
// around the clip lists.
import { cut } from './text.js';
import { TILE_BAR, TILE_BG, colorIndex, statusLine } from './model.js';
import { $, el, lang, setProp, setText, showToast, t, tab, userText } from './page.js';
import { call } from './host.js';
import { query, tileLow } from './search.js';
import { farTile, renderClips, unwatchNear, watchNear } from './clips.js';
import { markSelected, select } from './select.js';
import { wireDrag } from './drag.js';
import { renderSettings, renderUpdateBanner } from './settings.js';
import { renderLock } from './pin.js';
import { renderTour } from './tour.js';
import { renderDrop } from './report.js';

export function render(P) {
  var L = lang(P);
  // Setting the same language again restyles the whole page.
  var docLang = L === 'tl' ? 'fil' : 'en';
  if (document.documentElement.lang !== docLang) document.documentElement.lang = docLang;
  var nodes = document.querySelectorAll('[data-i18n]');
  for (var i = 0; i < nodes.length; i++) setText(nodes[i], t(P, nodes[i].getAttribute('data-i18n')));
  nodes = document.querySelectorAll('[data-i18n-title]');
  for (i = 0; i < nodes.length; i++) {
    var tip = t(P, nodes[i].getAttribute('data-i18n-title'));
    setProp(nodes[i], 'title', tip);
    if (nodes[i].getAttribute('aria-label') !== tip) nodes[i].setAttribute('aria-label', tip);
  }
  setProp(P.E.copiedSearch, 'placeholder', t(P, 'searchCopied'));
  setProp($('reportMessage'), 'placeholder', t(P, 'msgPh'));

  var bg = P.state.settings.background;
  if (bg !== 'clear' && bg !== 'strong') bg = 'light';
  P.E.body.classList.toggle('bg-light', bg === 'light');
  P.E.body.classList.toggle('bg-clear', bg === 'clear');
  if (bg !== 'light') P.E.backdrop.classList.remove('on');
  else if (P.hasBackdrop) P.E.backdrop.classList.add('on');

  var T = tab(P);
  var tabs = document.querySelectorAll('.tab');
  for (i = 0; i < tabs.length; i++) {
    var on = tabs[i].getAttribute('data-tab') === T;
    tabs[i].classList.toggle('on', on);
    tabs[i].setAttribute('aria-selected', on ? 'true' : 'false');
  }
  setProp(P.E.search, 'placeholder', t(P, T === 'tiles' ? 'searchTiles' : 'searchClips'));

  var mode = P.state.settings.tilesView === 'list' ? 'list' : 'tiles';
  P.E.viewSwitch.hidden = T !== 'tiles';
  var vb = P.E.viewSwitch.querySelectorAll('button');
  for (i = 0; i < vb.length; i++) vb[i].classList.toggle('on', vb[i].getAttribute('data-view') === mode);
  P.E.tilesView.hidden = T !== 'tiles';
  P.E.clipsView.hidden = T !== 'clips';
  setText($('hints'), t(P, T === 'tiles' ? 'hintsTiles' : 'hintsClips'));

  renderStatus(P);
  if (T === 'tiles') renderTiles(P, mode); else renderClips(P);
  if (!P.E.settingsVeil.hidden) renderSettings(P);
  if (!P.E.reportVeil.hidden) renderDrop(P);
  setText($('reportSend'), t(P, P.view.sending ? 'sending' : 'send'));
  renderLock(P);
  renderUpdateBanner(P);
  renderTour(P);
  markSelected(P, false);
}

export function renderStatus(P) {
  var s = statusLine(P.state, lang(P));
  var status = $('status');
  setText(status, s.text);
  setProp(status, 'title', s.text);
  setProp($('dot'), 'className', 'dot ' + s.dot);
}

export function googleButton(P) {
  var b = el('button', 'google');
  b.type = 'button';
  b.disabled = P.state.signingIn;
  b.append(el('span', 'gmark', 'G'), el('span', '', t(P, P.state.signingIn ? 'finishSignIn' : 'google')));
  b.addEventListener('click', function () {
    call(P, 'sign_in').then(function (ok) { if (ok) showToast(P, t(P, 'browserOpened')); });
  });
  return b;
}

export function emptyCard(P, key, small) {
  return el('div', small ? 'empty small' : 'empty', t(P, key));
}

export function pinButton(P, on, glyphOff) {
  var b = el('button', on ? 'pinBtn on' : 'pinBtn', on ? '📌' : glyphOff);
  b.type = 'button';
  b.tabIndex = -1;
  b.title = t(P, on ? 'unpin' : 'pin');
  b.setAttribute('aria-label', b.title);
  return b;
}

export function pick(P, text, paste) { call(P, 'paste_text', { text: text, paste: paste }); }

export function renderTiles(P, mode) {
  var v = P.E.tilesView;
  v.className = 'tilesView ' + mode;
  unwatchNear(P, v, null);
  v.textContent = '';
  P.view.areas.tiles = [];
  if (!P.state.signedIn) {
    var card = el('div', 'empty signedOut');
    var logo = el('img');
    logo.src = 'logo.png'; logo.alt = ''; logo.width = 64; logo.height = 64;
    card.append(logo, el('h3', '', t(P, 'signedOutTitle')), el('p', '', t(P, 'signedOutText')), googleButton(P));
    v.append(card);
    return;
  }
  var q = query(P);
  var kept = P.state.tiles.filter(function (x) { return !q || tileLow(x).indexOf(q) !== -1; });
  if (!kept.length) { v.append(emptyCard(P, q ? 'noMatch' : 'emptyTiles')); return; }
  var pinned = kept.filter(function (x) { return x.pinned; });
  var others = kept.filter(function (x) { return !x.pinned; });
  var drag = !q;
  var frag = document.createDocumentFragment();
  if (pinned.length) {
    var total = P.state.tiles.filter(function (x) { return x.pinned; }).length;
    frag.append(el('div', 'secHead', t(P, 'pinnedHead') + '  ' + total + ' / ' + P.state.maxPinnedTiles));
    frag.append(tileGroup(P, pinned, mode, drag, 'p'));
  }
  if (others.length) {
    if (pinned.length) frag.append(el('div', 'secHead', t(P, 'othersHead')));
    frag.append(tileGroup(P, others, mode, drag, 'o'));
  }
  v.append(frag);
}

export function tileGroup(P, tiles, mode, drag, group) {
  var g = el('div', 'group');
  tiles.forEach(function (x) {
    var ci = colorIndex(x);
    var item;
    var pin = pinButton(P, x.pinned, '📌');
    if (mode === 'list') {
      item = el('div', 'row' + (x.pinned ? ' pinned' : '') + farTile(P.view.areas.tiles.length, true));
      var stripe = el('span', 'stripe');
      stripe.style.background = TILE_BAR[ci];
      item.append(stripe, userText('span', 'rTitle', cut(x.title, 200)),
        userText('span', 'rText', cut(x.text, 400).replace(/\s+/g, ' ')),
        userText('span', 'rCat', cut(x.category, 80)), pin);
    } else {
      item = el('div', 'tile' + (x.pinned ? ' pinned' : '') + farTile(P.view.areas.tiles.length, false));
      item.style.background = TILE_BG[ci];
      item.append(pin, userText('div', 'tTitle', cut(x.title, 200)), userText('div', 'tText', cut(x.text, 600)));
      if (x.category) item.append(userText('span', 'cat', cut(x.category, 80)));
    }
    item._qb = { area: 'tiles', index: P.view.areas.tiles.length, text: x.text, id: x.id };
    if (drag) {
      item.draggable = true;
      item.title = t(P, 'dragHint');
      wireDrag(P, item, { kind: 'tile', id: x.id, group: group }, mode === 'list' ? 'v' : 'h');
    }
    P.view.areas.tiles.push({ el: item, text: x.text });
    watchNear(P, P.E.tilesView, item);
    g.append(item);
  });
  return g;
}

// The chip buttons are made once; each render sets their texts and marks.
export function chipRow(P, box, chips, current, onPick) {
  box._onPick = onPick;
  if (box.children.length !== chips.length) {
    box.textContent = '';
    chips.forEach(function (c) {
      var b = el('button', 'chip');
      b.type = 'button';
      b.addEventListener('click', function () { box._onPick(c[0]); render(P); });
      box.append(b);
    });
  }
  chips.forEach(function (c, i) {
    var b = box.children[i];
    setText(b, t(P, c[1]));
    setProp(b, 'className', c[0] === current ? 'chip on' : 'chip');
  });
}

// One click and one pointer handler per list instead of several per item.
export function itemOf(node, box) {
  while (node && node !== box) {
    if (node._qb) return node;
    node = node.parentNode;
  }
  return null;
}

export function onItemClick(P, e, box) {
  var item = itemOf(e.target, box);
  if (!item) return;
  var q = item._qb;
  var btn = e.target.closest('button');
  if (btn && item.contains(btn)) {
    if (btn.classList.contains('pinBtn')) {
      if (q.area === 'tiles') call(P, 'toggle_tile_pin', { id: q.id });
      else call(P, 'toggle_pin', { clientId: q.clientId });
    } else if (btn.getAttribute('data-act') === 'copy') {
      pick(P, q.text, false);
    } else if (btn.getAttribute('data-act') === 'del') {
      call(P, 'delete_clip', { clientId: q.clientId });
    } else if (btn.classList.contains('titleBtn')) {
      P.view.editing = q.clientId;
      render(P);
    }
    return;
  }
  pick(P, q.text, true);
}

export function onItemOver(P, e, box) {
  var item = itemOf(e.target, box);
  if (!item || (e.relatedTarget && item.contains(e.relatedTarget)) || !P.view.pointerMoved) return;
  select(P, item._qb.area, item._qb.index);
}
