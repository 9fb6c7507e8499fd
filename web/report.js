// The problem report form.
import { escapeHtml, isObj, str } from './text.js';
import { MAX_UPLOAD, UPLOAD_TYPES, errText } from './model.js';
import { $, showToast, t } from './page.js';
import { call, invoke } from './host.js';
import { render } from './render.js';

export function renderDrop(P) {
  var drop = $('drop');
  var label = $('dropLabel');
  var f = P.view.reportFile;
  // The two markup strings come from our own tables; the file name is escaped.
  if (f) label.innerHTML = t(P, 'fileChosen', { size: (f.size / 1048576).toFixed(1), name: escapeHtml(f.name) });
  else label.innerHTML = t(P, 'dropText');
  drop.classList.toggle('has', !!f);
}

export function openReport(P) {
  P.E.settingsVeil.hidden = true;
  P.E.reportVeil.hidden = false;
  P.view.reportKind = 'bug';
  P.view.reportFile = null;
  $('reportForm').reset();
  $('reportInfo').checked = true;
  renderKinds(P);
  renderDrop(P);
  render(P);
  setTimeout(function () { $('reportMessage').focus(); }, 30);
}

export function renderKinds(P) {
  var kinds = $('kinds').children;
  for (var i = 0; i < kinds.length; i++) kinds[i].classList.toggle('on', kinds[i].getAttribute('data-kind') === P.view.reportKind);
}

export function takeFile(P, file) {
  if (!file) return;
  if (UPLOAD_TYPES.indexOf(file.type) === -1) { showToast(P, t(P, 'badType')); return; }
  if (file.size > MAX_UPLOAD) { showToast(P, t(P, 'tooBig')); return; }
  P.view.reportFile = file;
  renderDrop(P);
}

export function chooseFile(P) {
  // Within the user's gesture, or the engine opens no chooser; the chooser is the
  // board's own dialog, so the board stays open while it has the focus.
  $('reportFile').click();
}

export function sendReport(P, e) {
  e.preventDefault();
  var msgEl = $('reportMessage');
  var message = msgEl.value.trim();
  if (message.length < 5) { showToast(P, t(P, 'needMessage')); msgEl.focus(); return; }
  var btn = $('reportSend');
  btn.disabled = true;
  P.view.sending = true;
  btn.textContent = t(P, 'sending');
  var networkFailed = false;
  invoke('report_context').then(function (ctx) {
    ctx = isObj(ctx) ? ctx : {};
    var body = new FormData();
    body.append('kind', P.view.reportKind);
    body.append('message', message);
    body.append('videoLink', $('reportLink').value.trim());
    body.append('appInfo', $('reportInfo').checked && isObj(ctx.appInfo) ? JSON.stringify(ctx.appInfo) : '{}');
    if (P.view.reportFile) body.append('file', P.view.reportFile, P.view.reportFile.name);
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
        throw new Error(typeof answer.message === 'string' && answer.message ? answer.message : t(P, 'reportFailed'));
      }
    });
  }).then(function () {
    P.E.reportVeil.hidden = true;
    showToast(P, t(P, 'sent'));
  }, function (err) {
    // A network failure reads differently in each web view; all are ours to word.
    var text = networkFailed ? '' : errText(err);
    showToast(P, text && text !== 'Failed to fetch' ? text : t(P, 'reportFailed'));
  }).then(function () {
    btn.disabled = false;
    P.view.sending = false;
    btn.textContent = t(P, 'send');
  });
}
