// The settings dialog and the update banner.
import { num, str } from './text.js';
import { DEFAULT_HOTKEY } from './model.js';
import { $, el, lang, setText, showToast, t, userText } from './page.js';
import { call, setSetting } from './host.js';
import { googleButton } from './render.js';
import { closeDatePop } from './clips.js';

export function closeModals(P) {
  P.E.settingsVeil.hidden = true;
  P.E.reportVeil.hidden = true;
  closeDatePop(P);
}

export function openSettings(P) {
  P.E.settingsVeil.hidden = false;
  renderSettings(P);
}

// Built again only when its controls change, so a focused button keeps the focus;
// its texts are set in place.
export function renderAccount(P) {
  var acc = $('account');
  var key = [lang(P), P.state.signedIn, P.state.signingIn].join(' ');
  if (acc._qbKey !== key) {
    acc._qbKey = key;
    acc.textContent = '';
    var logo = el('img');
    logo.src = 'logo.png'; logo.alt = ''; logo.width = 44; logo.height = 44;
    var who = el('div', 'who');
    who.append(userText('div', 'name'), el('div', 'sub'));
    var button = P.state.signedIn ? el('button', 'ghost', t(P, 'signOut')) : googleButton(P);
    if (P.state.signedIn) {
      button.type = 'button';
      button.addEventListener('click', function () { call(P, 'sign_out'); });
    }
    acc.append(logo, who, button);
  }
  var name = acc.querySelector('.name');
  var sub = acc.querySelector('.sub');
  if (P.state.signedIn) {
    setText(name, P.state.email);
    setText(sub, (P.state.status === 'Synced' ? '🟢' : '🟡') + ' ' + t(P, 'thisDevice', { name: P.state.deviceName }));
  } else {
    setText(name, t(P, 'notSignedIn'));
    setText(sub, t(P, 'signedOutText'));
  }
}

export function renderSettings(P) {
  var s = P.state.settings;
  renderAccount(P);

  var hk = $('hotkey');
  var offered = P.state.hotkeys.length ? P.state.hotkeys : [DEFAULT_HOTKEY];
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
  renderPinWhen(P);
  $('autoUpdate').checked = s.autoUpdate !== false;
  renderUpdateRow(P);
  $('language').value = lang(P);
  $('background').value = s.background === 'clear' || s.background === 'strong' ? s.background : 'light';
  $('launchAtStartup').checked = s.launchAtStartup === true;
  $('openTab').value = s.openTab === 'clips' ? 'clips' : 'tiles';
  $('clearBtn').textContent = t(P, P.clearArmed ? 'clearAgain' : 'clearHistory');
  $('about').textContent = t(P, 'about', { v: P.state.version });
}

export function pinWhenVisible(on) {
  $('pinAmount').hidden = !on;
  $('pinUnit').hidden = !on;
}

export function renderPinWhen(P) {
  var active = document.activeElement;
  if (active && (active.id === 'pinMode' || active.id === 'pinAmount' || active.id === 'pinUnit')) return;
  var minutes = num(P.state.settings.pinLockMinutes, 5);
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

export function savePinWhen(P) {
  if ($('pinMode').value === 'open') { setSetting(P, 'pinLockMinutes', 0); return; }
  var hours = $('pinUnit').value === 'hr';
  var field = $('pinAmount');
  field.max = hours ? '24' : '1440';
  var amount = Math.round(parseFloat(field.value));
  if (!isFinite(amount) || amount < 1) amount = hours ? 1 : 5;
  var minutes = hours ? amount * 60 : amount;
  if (minutes > 1440) { minutes = 1440; showToast(P, t(P, 'pinMax')); }
  setSetting(P, 'pinLockMinutes', minutes);
  field.value = String(hours ? minutes / 60 : minutes);
}

export function updateOffersInstall(P) {
  var st = P.state.update.status;
  return st === 'ready' || st === 'available';
}

export function renderUpdateRow(P) {
  var u = P.state.update;
  $('verLine').textContent = t(P, 'version', { v: P.state.version });
  var line = $('updLine');
  var btn = $('updBtn');
  var text, label = 'updCheck', disabled = false, cls = '';
  switch (u.status) {
    case 'latest': text = t(P, 'updLatest'); cls = 'good'; break;
    case 'checking': text = t(P, 'updChecking'); disabled = true; break;
    case 'downloading': text = t(P, 'updDownloading', { v: u.version, p: u.progress }); disabled = true; break;
    case 'installing': text = t(P, 'updInstalling'); disabled = true; break;
    case 'ready': text = t(P, 'updReadyLine', { v: u.version }); label = 'updRestart'; break;
    case 'available': text = t(P, 'updAvailLine', { v: u.version }); label = 'updNow'; break;
    case 'error': text = t(P, 'updError'); cls = 'bad'; break;
    default: text = t(P, 'updAuto');
  }
  line.textContent = text;
  line.className = cls;
  btn.textContent = t(P, label);
  btn.disabled = disabled;
}

export function renderUpdateBanner(P) {
  var u = P.state.update;
  var st = u.status;
  var show = !P.state.locked && (st === 'ready' || st === 'available' || st === 'installing') &&
    (!u.dismissed || st === 'installing');
  P.E.updBanner.hidden = !show;
  if (!show) return;
  $('updTitle').textContent = t(P, st === 'available' ? 'updAvail' : 'updReady', { v: u.version });
  $('updSub').textContent = '· ' + (st === 'installing' ? t(P, 'updInstalling') : (u.notes || t(P, 'updSub')));
  var go = $('updGo');
  go.textContent = t(P, st === 'available' ? 'updNow' : 'updRestart');
  go.disabled = st === 'installing';
  $('updLater').hidden = st === 'installing';
}

export function pressClear(P) {
  var btn = $('clearBtn');
  if (!P.clearArmed) {
    P.clearArmed = setTimeout(function () {
      P.clearArmed = 0;
      btn.textContent = t(P, 'clearHistory');
    }, 3000);
    btn.textContent = t(P, 'clearAgain');
    return;
  }
  clearTimeout(P.clearArmed);
  P.clearArmed = 0;
  btn.textContent = t(P, 'clearHistory');
  showToast(P, t(P, 'cleared'));
  call(P, 'clear_clips');
}
