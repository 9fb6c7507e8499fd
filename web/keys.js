// The keyboard rules of the board and of the layers in front of it.
import { $, tab } from './page.js';
import { call, hidePanel } from './host.js';
import { pick, render } from './render.js';
import { closeDatePop, typeDate } from './clips.js';
import { moveSelection, selectedItem, switchTab } from './select.js';
import { closeModals } from './settings.js';
import { lockActive, pinKey } from './pin.js';
import { endTour, tourBack, tourNext, tourShowing } from './tour.js';

export function isSearchField(P, node) { return node === P.E.search || node === P.E.copiedSearch; }

export function dialogOpen(P) { return !P.E.settingsVeil.hidden || !P.E.reportVeil.hidden; }

// The layer in front that holds the keyboard, if any.
export function focusLayer(P) {
  if (lockActive(P)) return P.E.lock;
  if (tourShowing(P)) return P.E.tour;
  if (!P.E.settingsVeil.hidden) return P.E.settingsVeil;
  if (!P.E.reportVeil.hidden) return P.E.reportVeil;
  return null;
}

export function focusables(box) {
  return Array.prototype.filter.call(box.querySelectorAll('button, input, select, textarea, [tabindex]'), function (x) {
    return !x.disabled && x.tabIndex >= 0 && x.getClientRects().length > 0 && getComputedStyle(x).visibility !== 'hidden';
  });
}

// Tab and Shift+Tab go round the layer's controls and never reach the board behind it.
export function cycleFocus(e, box) {
  e.preventDefault();
  var list = focusables(box);
  if (!list.length) return;
  var i = list.indexOf(document.activeElement);
  var n = list.length;
  list[i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? n - 1 : 1)) % n].focus();
}

// A focused button takes Enter and Space itself.
export function pressesButton(key, target, box) {
  return (key === 'Enter' || key === ' ') && !!target && target.tagName === 'BUTTON' && box.contains(target);
}

// The key a rule reads. One engine reports Shift+Tab as "Unidentified" with
// the code "Tab"; every Tab rule must see it as Tab.
export function keyName(e) {
  return e.code === 'Tab' && e.key !== 'Tab' ? 'Tab' : e.key;
}

export function onKey(P, e) {
  var key = keyName(e);
  var target = e.target;
  var layer = focusLayer(P);
  if (key === 'Tab' && layer) { cycleFocus(e, layer); return; }
  if (tourShowing(P)) {
    if (key === 'Escape') { e.preventDefault(); endTour(P); }
    else if (key === 'Enter' && (target === $('tourSkip') || target === $('tourBack'))) { /* pressed */ }
    else if (key === 'ArrowRight' || key === 'Enter') { e.preventDefault(); tourNext(P); }
    else if (key === 'ArrowLeft' && P.view.tourStep > 0) { e.preventDefault(); tourBack(P); }
    return;
  }
  if (lockActive(P)) {
    if (/^[0-9]$/.test(key)) { e.preventDefault(); pinKey(P, key); }
    else if (key === 'Backspace') { e.preventDefault(); pinKey(P, 'back'); }
    else if (key === 'Escape') { e.preventDefault(); pinKey(P, 'cancel'); }
    else if (!pressesButton(key, target, P.E.lock)) e.preventDefault();
    return;
  }
  if (key === 'Escape') {
    e.preventDefault();
    if (!P.E.datePop.hidden) closeDatePop(P);
    else if (dialogOpen(P)) { closeModals(P); P.E.search.focus(); }
    else if (document.activeElement === P.E.copiedSearch && P.E.copiedSearch.value) { P.E.copiedSearch.value = ''; render(P); }
    else if (P.E.search.value) { P.E.search.value = ''; render(P); }
    else hidePanel();
    return;
  }
  if (dialogOpen(P)) return;
  if (target && target.type === 'date') { typeDate(P, e, target); return; }
  var tag = target && target.tagName;
  if ((tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') && !isSearchField(P, target)) return;
  if (key === 'Tab') {
    e.preventDefault();
    switchTab(P, tab(P) === 'tiles' ? 'clips' : 'tiles');
    return;
  }
  if (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'ArrowUp' || key === 'ArrowDown') {
    if (isSearchField(P, target) && (key === 'ArrowLeft' || key === 'ArrowRight') && target.value) return;
    e.preventDefault();
    moveSelection(P, key);
    return;
  }
  if (pressesButton(key, target, document.body)) return;
  if (key === 'Enter') {
    var item = selectedItem(P);
    if (item) { e.preventDefault(); pick(P, item.text, !e.shiftKey); }
    return;
  }
  // In a search field Delete edits the text, unless there is none.
  if (key === 'Delete') {
    if (tab(P) === 'clips' && (!isSearchField(P, target) || target.value === '')) {
      var sel = selectedItem(P);
      if (sel && sel.clientId) call(P, 'delete_clip', { clientId: sel.clientId });
    }
    return;
  }
  var active = document.activeElement;
  if (Array.from(key).length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey && !isSearchField(P, active)) {
    P.E.search.focus();
  }
}
