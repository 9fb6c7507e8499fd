// The tutorial's five cards.
import { str } from './text.js';
import { DEFAULT_HOTKEY } from './model.js';
import { $, el, t } from './page.js';
import { setSetting } from './host.js';
import { render } from './render.js';
import { closeModals } from './settings.js';
import { lockActive } from './pin.js';

export function keyCaps(box, hotkey) {
  var row = el('div', 'keys');
  hotkey.split('+').forEach(function (part, i) {
    var k = el('span', 'cap', part);
    k.style.animationDelay = (i * 0.15) + 's';
    row.append(k);
  });
  box.append(row);
}

export function miniTile(title, text, style) {
  var d = el('div', 'mini');
  d.append(el('b', '', title), el('span', '', text));
  d.setAttribute('style', style);
  return d;
}

export const TOUR_ART = [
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

export function hotkeyText(P) { return str(P.state.settings.hotkey) || DEFAULT_HOTKEY; }

export function renderTour(P) {
  var show = P.view.tourStep >= 0 && !lockActive(P);
  P.E.tour.hidden = !show;
  if (!show) return;
  var step = P.view.tourStep;
  var last = TOUR_ART.length - 1;
  var art = $('tourArt');
  art.textContent = '';
  art.className = 'tourArt art' + (step + 1);
  TOUR_ART[step](art, hotkeyText(P));
  $('tourTitle').textContent = t(P, 'tour' + (step + 1) + 'T');
  $('tourText').textContent = t(P, 'tour' + (step + 1), { key: hotkeyText(P) });
  var dots = $('tourDots');
  dots.textContent = '';
  for (var i = 0; i <= last; i++) dots.append(el('i', i === step ? 'on' : ''));
  $('tourBack').style.visibility = step === 0 ? 'hidden' : '';
  $('tourSkip').style.visibility = step === last ? 'hidden' : '';
  $('tourNext').textContent = t(P, step === last ? 'tourDone' : 'tourNext');
}

export function openTour(P) {
  closeModals(P);
  P.view.tourStep = 0;
  render(P);
}

export function endTour(P) {
  P.view.tourStep = -1;
  P.view.tourDismissed = true;
  P.E.tour.hidden = true;
  if (P.state.settings.tutorialDone !== true) setSetting(P, 'tutorialDone', true);
  P.E.search.focus();
}

export function tourNext(P) {
  if (P.view.tourStep >= TOUR_ART.length - 1) { endTour(P); return; }
  P.view.tourStep++;
  render(P);
}

export function tourBack(P) {
  if (P.view.tourStep > 0) { P.view.tourStep--; render(P); }
}

export function tourShowing(P) { return P.view.tourStep >= 0 && !lockActive(P); }

export function maybeStartTour(P) {
  if (P.view.tourStep >= 0 || P.view.tourDismissed || !P.state.hasSettings) return;
  if (P.state.settings.tutorialDone !== false || lockActive(P)) return;
  openTour(P);
}
