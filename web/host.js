// The one place that touches the host's bridge (window.quill, injected by the
// native side before the page's scripts run).
import { errorText } from './model.js';
import { lang, tab, showToast } from './page.js';
import { render } from './render.js';

export function invoke(command, args) {
  try {
    return Promise.resolve(window.quill.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event, handler) {
  try {
    return Promise.resolve(window.quill.listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Wrapped call: a failure becomes a toast; resolves true on success.
export function call(P, command, args) {
  return invoke(command, args).then(function () { return true; }, function (e) {
    showToast(P, errorText(e, lang(P), tab(P)));
    return false;
  });
}

// A refused setting also draws again, so its control shows the kept value.
export function setSetting(P, key, value) {
  return invoke('set_setting', { key: key, value: value }).then(function () { return true; }, function (e) {
    showToast(P, errorText(e, lang(P), tab(P)));
    render(P);
    return false;
  });
}

export function hidePanel() { invoke('hide_panel').catch(function () {}); }
