// The PIN card: unlocking and the set, change and remove flows.
import { errText, pinError } from './model.js';
import { $, el, lang, showToast, t } from './page.js';
import { hidePanel, invoke } from './host.js';
import { render } from './render.js';
import { closeModals, openSettings } from './settings.js';

export function lockActive(P) { return P.state.locked || !!P.view.pinFlow; }

export function buildPad(P) {
  var pad = $('pinPad');
  pad.textContent = '';
  ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'cancel', '0', 'back'].forEach(function (k) {
    var label = k === 'cancel' ? t(P, 'cancel') : k === 'back' ? '⌫' : k;
    var b = el('button', k.length > 1 ? 'key word' : 'key', label);
    b.type = 'button';
    b.setAttribute('data-key', k);
    b.addEventListener('click', function () { pinKey(P, k); });
    pad.append(b);
  });
  P.padLang = lang(P);
}

export function renderLock(P) {
  P.E.body.classList.toggle('locked', lockActive(P));
  if (!lockActive(P)) {
    P.E.lock.hidden = true;
    $('erase').hidden = true;
    return;
  }
  P.E.lock.hidden = false;
  var step = P.state.locked ? 'unlock' : P.view.pinFlow.mode;
  var keys = {
    unlock: ['lockTitle', 'lockSub'], current: ['pinCurrent', 'pinCurrentSub'],
    new: ['pinNew', 'pinNewSub'], confirm: ['pinConfirm', 'pinConfirmSub']
  }[step];
  $('pinTitle').textContent = t(P, keys[0]);
  var sub = $('pinSub');
  var red = true;
  if (P.view.pinMessage) sub.textContent = P.view.pinMessage;
  else if (step === 'unlock' && P.state.pinBlockedFor > 0) sub.textContent = t(P, 'pinBlocked', { s: P.state.pinBlockedFor });
  else { sub.textContent = t(P, keys[1]); red = false; }
  sub.classList.toggle('err', red);
  var dots = $('pinDots').children;
  for (var i = 0; i < dots.length; i++) dots[i].classList.toggle('on', i < P.view.pinDigits.length);
  var forgot = $('pinForgot');
  forgot.hidden = !(step === 'unlock' || step === 'current');
  forgot.textContent = t(P, P.state.email ? 'forgotGoogle' : 'forgotErase');
  if (P.padLang !== lang(P)) buildPad(P);
  var keysEls = $('pinPad').children;
  for (i = 0; i < keysEls.length; i++) keysEls[i].disabled = P.view.pinBusy;
}

export function pinShake(P, message) {
  P.view.pinMessage = message;
  P.view.pinDigits = '';
  var dots = $('pinDots');
  dots.classList.remove('shake');
  void dots.offsetWidth; // restart the animation
  dots.classList.add('shake');
  render(P);
}

export function startPinFlow(P, purpose) {
  closeModals(P);
  P.view.pinFlow = { purpose: purpose, mode: purpose === 'enable' ? 'new' : 'current', current: '', first: '' };
  P.view.pinDigits = '';
  P.view.pinMessage = '';
  render(P);
}

export function endPinFlow(P, message) {
  P.view.pinFlow = null;
  P.view.pinDigits = '';
  P.view.pinMessage = '';
  render(P);
  if (message) showToast(P, message);
  if (!P.state.locked) openSettings(P);
}

export function pinKey(P, key) {
  if (P.view.pinBusy) return;
  if (key === 'cancel') {
    if (P.state.locked) hidePanel();
    else endPinFlow(P);
    return;
  }
  if (key === 'back') {
    P.view.pinDigits = P.view.pinDigits.slice(0, -1);
    render(P);
    return;
  }
  if (!/^[0-9]$/.test(key) || P.view.pinDigits.length >= 4) return;
  P.view.pinDigits += key;
  P.view.pinMessage = '';
  render(P);
  if (P.view.pinDigits.length < 4) return;
  var pin = P.view.pinDigits;
  var flow = P.view.pinFlow;
  var request = null;
  var onDone = null;
  if (P.state.locked) {
    request = invoke('unlock', { pin: pin });
    onDone = function () { P.view.pinDigits = ''; };
  } else if (flow.mode === 'current' && flow.purpose === 'disable') {
    request = invoke('disable_pin', { current: pin });
    onDone = function () { endPinFlow(P, t(P, 'pinOff')); };
  } else if (flow.mode === 'current') {
    flow.current = pin; flow.mode = 'new'; P.view.pinDigits = ''; render(P);
    return;
  } else if (flow.mode === 'new') {
    flow.first = pin; flow.mode = 'confirm'; P.view.pinDigits = ''; render(P);
    return;
  } else if (pin !== flow.first) {
    flow.mode = 'new'; flow.first = '';
    pinShake(P, t(P, 'pinMismatch'));
    return;
  } else {
    request = invoke('set_pin', { pin: pin, current: flow.current || null });
    onDone = function () { endPinFlow(P, t(P, flow.purpose === 'change' ? 'pinChanged' : 'pinOn')); };
  }
  P.view.pinBusy = true;
  render(P);
  request.then(function () {
    P.view.pinBusy = false;
    onDone();
  }, function (e) {
    P.view.pinBusy = false;
    var text = errText(e);
    var f = P.view.pinFlow;
    if (f && f.mode !== 'current' && /^(wrong|blocked):/.test(text)) { f.mode = 'current'; f.current = ''; }
    pinShake(P, pinError(e, lang(P)));
  }).then(function () { P.view.pinBusy = false; render(P); });
}

export function forgot(P) {
  invoke('forgot_pin', { erase: false }).then(function () {
    showToast(P, t(P, 'browserOpened'));
  }, function (e) {
    if (errText(e) === 'erase-needed') $('erase').hidden = false;
    else showToast(P, errText(e));
  });
}
