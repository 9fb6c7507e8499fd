// The board's page. It draws the last state the native side sent and asks the
// native side for every change; the only things it keeps are view state.
// This module wires events to the other modules and starts the page.
import { isObj, str } from './text.js';
import { normalizeState } from './model.js';
import { $, createPage, showToast, t } from './page.js';
import { call, hidePanel, invoke, listen, setSetting } from './host.js';
import { dropSearchCaches, pruneCaches, warmSearch } from './search.js';
import { onItemClick, onItemOver, render } from './render.js';
import { closeDatePop, openDatePop, stopEditing } from './clips.js';
import { markSelected, notePointer, pointerRests, selectStart, switchTab } from './select.js';
import { closeModals, openSettings, pinWhenVisible, pressClear, savePinWhen, updateOffersInstall } from './settings.js';
import { buildPad, endPinFlow, forgot, lockActive, startPinFlow } from './pin.js';
import { endTour, maybeStartTour, openTour, tourBack, tourNext, tourShowing } from './tour.js';
import { chooseFile, openReport, renderKinds, sendReport, takeFile } from './report.js';
import { dialogOpen, onKey } from './keys.js';

function wire(P) {
  document.addEventListener('keydown', function (e) { onKey(P, e); });
  document.addEventListener('mousemove', function (e) { notePointer(P, e); });
  [P.E.tilesView, $('pinnedList'), $('copiedList')].forEach(function (box) {
    box.addEventListener('click', function (e) { onItemClick(P, e, box); });
    box.addEventListener('mouseover', function (e) { onItemOver(P, e, box); });
  });

  P.E.search.addEventListener('input', function () {
    P.view.sel.index = 0;
    render(P);
    markSelected(P, true);
  });
  P.E.copiedSearch.addEventListener('input', function () {
    P.view.sel = { area: 'copied', index: 0 };
    render(P);
    markSelected(P, true);
  });

  document.querySelectorAll('.tab').forEach(function (b) {
    b.addEventListener('click', function () { switchTab(P, b.getAttribute('data-tab')); });
  });
  P.E.viewSwitch.querySelectorAll('button').forEach(function (b) {
    b.addEventListener('click', function () { setSetting(P, 'tilesView', b.getAttribute('data-view')); });
  });
  $('settingsBtn').addEventListener('click', function () {
    if (P.E.settingsVeil.hidden) openSettings(P); else closeModals(P);
  });
  $('closeBtn').addEventListener('click', function () { hidePanel(); });
  $('madeBy').addEventListener('click', function () { invoke('open_link', { which: 'norvexa' }).catch(function () {}); });

  document.addEventListener('mousedown', function (e) {
    var target = e.target;
    if (!P.E.datePop.hidden && !P.E.datePop.contains(target) && !P.E.dateBtn.contains(target)) closeDatePop(P);
    if ((target === document.body || target === $('dim') || target === P.E.tilesView || target === P.E.clipsView) && !dialogOpen(P)) {
      hidePanel();
    }
  });

  P.E.dateBtn.addEventListener('click', function () {
    if (P.E.datePop.hidden) openDatePop(P); else closeDatePop(P);
  });
  $('dateApply').addEventListener('click', function () {
    var from = $('dateFrom').value, to = $('dateTo').value;
    P.view.dateFilter = from || to ? { mode: 'custom', from: from, to: to } : { mode: 'all', from: '', to: '' };
    closeDatePop(P);
    render(P);
  });
  $('dateClear').addEventListener('click', function () {
    P.view.dateFilter = { mode: 'all', from: '', to: '' };
    closeDatePop(P);
    render(P);
  });

  document.querySelectorAll('[data-close]').forEach(function (b) { b.addEventListener('click', function () { closeModals(P); }); });
  [P.E.settingsVeil, P.E.reportVeil].forEach(function (veil) {
    veil.addEventListener('mousedown', function (e) { if (e.target === veil) closeModals(P); });
  });

  // Settings controls.
  $('hotkey').addEventListener('change', function () { setSetting(P, 'hotkey', this.value); });
  ['syncEnabled', 'autoCopyIncoming', 'autoUpdate', 'launchAtStartup'].forEach(function (id) {
    $(id).addEventListener('change', function () { setSetting(P, id, this.checked); });
  });
  ['language', 'background', 'openTab'].forEach(function (id) {
    $(id).addEventListener('change', function () { setSetting(P, id, this.value); });
  });
  $('pinEnabled').addEventListener('change', function () {
    var on = P.state.settings.pinEnabled === true;
    this.checked = on;
    startPinFlow(P, on ? 'disable' : 'enable');
  });
  $('pinMode').addEventListener('change', function () {
    var idle = this.value === 'idle';
    pinWhenVisible(idle);
    if (idle && !$('pinAmount').value) { $('pinAmount').value = '5'; $('pinUnit').value = 'min'; }
    savePinWhen(P);
  });
  $('pinAmount').addEventListener('change', function () { savePinWhen(P); });
  $('pinUnit').addEventListener('change', function () { savePinWhen(P); });
  $('pinChange').addEventListener('click', function () { startPinFlow(P, 'change'); });
  $('updBtn').addEventListener('click', function () { call(P, updateOffersInstall(P) ? 'install_update' : 'check_updates'); });
  $('updGo').addEventListener('click', function () { call(P, 'install_update'); });
  $('updLater').addEventListener('click', function () { call(P, 'dismiss_update'); });
  $('clearBtn').addEventListener('click', function () { pressClear(P); });
  $('reportBtn').addEventListener('click', function () { openReport(P); });
  $('privacyBtn').addEventListener('click', function () { invoke('open_link', { which: 'privacy' }).catch(function () {}); });
  $('tourBtn').addEventListener('click', function () { openTour(P); });

  // PIN card.
  buildPad(P);
  $('pinForgot').addEventListener('click', function () { forgot(P); });
  $('eraseCancel').addEventListener('click', function () { $('erase').hidden = true; });
  $('eraseYes').addEventListener('click', function () {
    $('erase').hidden = true;
    call(P, 'forgot_pin', { erase: true }).then(function (ok) { if (ok) endPinFlow(P, t(P, 'pinOff')); });
  });

  // Tutorial.
  $('tourSkip').addEventListener('click', function () { endTour(P); });
  $('tourBack').addEventListener('click', function () { tourBack(P); });
  $('tourNext').addEventListener('click', function () { tourNext(P); });

  // Report form.
  $('kinds').querySelectorAll('button').forEach(function (b) {
    b.addEventListener('click', function () { P.view.reportKind = b.getAttribute('data-kind'); renderKinds(P); });
  });
  var drop = $('drop');
  var input = $('reportFile');
  drop.addEventListener('click', function () { chooseFile(P); });
  drop.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); chooseFile(P); }
  });
  input.addEventListener('change', function () {
    call(P, 'keep_open', { on: false });
    takeFile(P, input.files && input.files[0]);
    input.value = '';
  });
  input.addEventListener('cancel', function () { call(P, 'keep_open', { on: false }); });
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
    takeFile(P, e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
  });
  $('reportForm').addEventListener('submit', function (e) { sendReport(P, e); });

  window.addEventListener('focus', function () { call(P, 'keep_open', { on: false }); });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') dropSearchCaches(P);
    else warmSearch(P);
  });
}

function onState(P, payload) {
  P.state = normalizeState(payload);
  pruneCaches(P);
  warmSearch(P);
  if (P.view.tab === null) P.view.tab = P.state.settings.openTab === 'clips' ? 'clips' : 'tiles';
  if (P.view.editing !== null) return;
  render(P);
  maybeStartTour(P);
}

function onBackdrop(P, payload) {
  P.hasBackdrop = typeof payload === 'string' && payload !== '';
  if (P.hasBackdrop) {
    P.E.backdrop.style.backgroundImage = 'url("' + payload.replace(/["\\\n]/g, '') + '")';
    P.E.backdrop.classList.add('on');
  } else {
    P.E.backdrop.style.backgroundImage = '';
    P.E.backdrop.classList.remove('on');
  }
  render(P);
}

// The view an opening starts from.
function resetView(P) {
  closeModals(P);
  P.view.pinFlow = null;
  P.view.pinDigits = '';
  P.view.pinMessage = '';
  stopEditing(P);
  P.E.search.value = '';
  P.E.copiedSearch.value = '';
  P.view.tab = P.state.settings.openTab === 'clips' ? 'clips' : 'tiles';
  selectStart(P);
  pointerRests(P);
  // Each opening starts at the top of every list, where the selection is.
  [P.E.tilesView, $('pinnedList'), $('copiedList')].forEach(function (list) { list.scrollTop = 0; });
}

// The board is about to hide, and the window shows its last frame again when it
// next maps, before the page can draw: so that frame is the view an opening starts
// from, without items, or the PIN card when the next opening will be locked. The
// host hides the window once this is drawn; states heard while hidden fill it in.
function onHiding(P, payload) {
  resetView(P);
  if (payload && payload.locked) P.state.locked = true;
  document.body.classList.add('opening', 'hiding');
  render(P);
}

function onOpened(P) {
  // The view is reset while the window maps: no colour fades on that first frame,
  // or a tab's label passes through white on white.
  document.body.classList.add('opening');
  document.body.classList.remove('hiding');
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { document.body.classList.remove('opening'); });
  });
  // The hide already reset the view; what the user did since the window showed stays.
  var acted = P.view.actedSinceShown;
  P.view.actedSinceShown = false;
  if (!acted) resetView(P);
  render(P);
  markSelected(P, true);
  maybeStartTour(P);
  if (acted) return;
  setTimeout(function () {
    if (!lockActive(P) && !tourShowing(P)) P.E.search.focus();
  }, 30);
}

function start(P) {
  wire(P);
  listen('state', function (payload) { onState(P, payload); }).catch(function () {});
  listen('toast', function (text) { showToast(P, str(text)); }).catch(function () {});
  listen('backdrop', function (payload) { onBackdrop(P, payload); }).catch(function () {});
  listen('opened', function () { onOpened(P); }).catch(function () {});
  listen('hiding', function (payload) { onHiding(P, payload); }).catch(function () {});
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') document.body.classList.remove('hiding');
    else P.view.shown = true;
    P.view.actedSinceShown = false;
  });
  // A key or click that comes between the window's showing and "opened" is the
  // user's first act on this opening, not something left from the last one.
  ['keydown', 'pointerdown'].forEach(function (type) {
    window.addEventListener(type, function () { if (P.view.shown) P.view.actedSinceShown = true; }, true);
  });
  setInterval(function () {
    if (P.view.editing === null && !dialogOpen(P) && document.hasFocus()) render(P);
  }, 30000);
  invoke('report_context').then(function (ctx) {
    var os = isObj(ctx) && isObj(ctx.appInfo) ? str(ctx.appInfo.os) : '';
    if (os !== P.os) { P.os = os; render(P); }
  }, function () {});
  invoke('get_state').then(function (payload) {
    P.state = normalizeState(payload);
    pruneCaches(P);
    warmSearch(P);
    P.view.tab = P.state.settings.openTab === 'clips' ? 'clips' : 'tiles';
    selectStart(P);
    render(P);
    maybeStartTour(P);
    if (!tourShowing(P)) P.E.search.focus();
  }, function () {
    render(P);
  });
}

start(createPage());
