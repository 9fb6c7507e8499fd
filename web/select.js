// The selected item and the arrow keys' moves.
import { tab } from './page.js';
import { render } from './render.js';
import { closeDatePop, stopEditing } from './clips.js';

export function select(P, area, index) {
  P.view.sel = { area: area, index: index };
  markSelected(P, false);
}

// The board covers the monitor, so a resting pointer is always over some item
// when it opens, and items drawn under it count as entered. Only a pointer
// moved since the opening selects what it enters; its first move selects the
// item it is over.
export function notePointer(P, e) {
  if (P.view.pointerMoved) return;
  var at = e.screenX + ' ' + e.screenY;
  if (P.view.pointerAt === null) P.view.pointerAt = at;
  if (at === P.view.pointerAt) return;
  P.view.pointerMoved = true;
  var node = e.target;
  while (node && !node._qb) node = node.parentNode;
  if (node && node.isConnected && !P.E.lock.contains(node)) select(P, node._qb.area, node._qb.index);
}

export function pointerRests(P) {
  P.view.pointerAt = null;
  P.view.pointerMoved = false;
}

export function markSelected(P, scroll) {
  var list = P.view.areas[P.view.sel.area] || [];
  if (P.view.sel.index > list.length - 1) P.view.sel.index = Math.max(0, list.length - 1);
  if (P.view.sel.index < 0) P.view.sel.index = 0;
  var old = document.querySelectorAll('.sel');
  for (var i = 0; i < old.length; i++) old[i].classList.remove('sel');
  var item = list[P.view.sel.index];
  if (!item) return;
  item.el.classList.add('sel');
  if (scroll) item.el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

export function selectedItem(P) {
  var list = P.view.areas[P.view.sel.area] || [];
  return list[P.view.sel.index] || null;
}

export function gridColumns(P) {
  var list = P.view.areas.tiles;
  if (P.state.settings.tilesView === 'list' || list.length < 2) return 1;
  // Layout positions, not painted ones: a selected card is lifted a little.
  var top = list[0].el.offsetTop;
  var n = 0;
  for (var i = 0; i < list.length; i++) {
    if (list[i].el.offsetTop === top) n++;
    else break;
  }
  return Math.max(1, n);
}

export function clampIndex(P, area, index) {
  var len = (P.view.areas[area] || []).length;
  return Math.max(0, Math.min(index, len - 1));
}

export function moveSelection(P, key) {
  var sel = P.view.sel;
  if (tab(P) === 'tiles') {
    var cols = key === 'ArrowUp' || key === 'ArrowDown' ? gridColumns(P) : 1;
    var step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols }[key];
    P.view.sel = { area: 'tiles', index: clampIndex(P, 'tiles', (sel.area === 'tiles' ? sel.index : 0) + step) };
  } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
    var area = key === 'ArrowLeft' ? 'pinned' : 'copied';
    P.view.sel = { area: area, index: clampIndex(P, area, sel.index) };
  } else {
    var a = sel.area;
    if (a === 'tiles') a = P.view.areas.copied.length ? 'copied' : 'pinned';
    P.view.sel = { area: a, index: clampIndex(P, a, sel.index + (key === 'ArrowUp' ? -1 : 1)) };
  }
  markSelected(P, true);
}

export function selectStart(P) {
  P.view.sel = tab(P) === 'tiles' ? { area: 'tiles', index: 0 } : { area: 'copied', index: 0 };
}

export function switchTab(P, to) {
  P.view.tab = to;
  P.view.sel = { area: to === 'tiles' ? 'tiles' : 'copied', index: 0 };
  stopEditing(P);
  closeDatePop(P);
  render(P);
  // The Copied list is known only once drawn: on a first visit too, its first item is taken.
  if (to === 'clips' && !P.view.areas.copied.length && P.view.areas.pinned.length) {
    P.view.sel = { area: 'pinned', index: 0 };
  }
  markSelected(P, true);
  P.E.search.focus();
}
