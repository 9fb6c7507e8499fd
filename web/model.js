// What the page reads of a state payload, and the rules over it: colours,
// error texts, the status line, pinned order. No DOM, no host.
import { translate } from './i18n.js';
import { str, num, isObj, hashString } from './text.js';

export const TILE_BG = ['rgba(255,245,173,.96)', 'rgba(255,225,188,.96)', 'rgba(205,241,255,.96)',
  'rgba(219,245,221,.96)', 'rgba(236,224,255,.96)', 'rgba(255,214,224,.96)'];
export const TILE_BAR = ['#eab308', '#f97316', '#0ea5e9', '#22c55e', '#8b5cf6', '#f43f5e'];
export const DEVICE_COLORS = ['#06b6d4', '#22c55e', '#f59e0b', '#ec4899', '#3b82f6', '#14b8a6'];
export const OWN_COLOR = '#8b5cf6';
export const FRESH_MS = 90000;
export const MAX_UPLOAD = 20 * 1024 * 1024;
export const DEFAULT_HOTKEY = 'Ctrl+Shift+Z';
export const UPLOAD_TYPES = ['image/png', 'image/jpeg', 'video/mp4', 'video/webm'];

export function colorIndex(tile) {
  var key = str(tile.category) || str(tile.title) || str(tile.id) || 'General';
  return Math.abs(hashString(key.trim().toLowerCase())) % 6;
}

export function deviceColor(clip, ownDeviceId) {
  var id = str(clip.deviceId);
  if (id === str(ownDeviceId)) return OWN_COLOR;
  return DEVICE_COLORS[Math.abs(hashString(id || str(clip.deviceName) || 'x')) % 6];
}

export function errText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return str(error);
}

export function errorText(error, lang, tab) {
  var text = errText(error);
  if (text === 'pin-max') return translate(lang, 'pinMax');
  var m = /^max-pinned:(\d+)$/.exec(text);
  if (m) return translate(lang, tab === 'tiles' ? 'maxPinnedTiles' : 'maxPinnedClips', { n: m[1] });
  return text;
}

export function pinError(error, lang) {
  var text = errText(error);
  var m = /^wrong:(\d+)$/.exec(text);
  if (m) return translate(lang, 'pinWrong', { n: m[1] });
  m = /^blocked:(\d+)$/.exec(text);
  if (m) return translate(lang, 'pinBlocked', { s: m[1] });
  return text;
}

export function statusLine(st, lang) {
  if (!st.signedIn) return { text: translate(lang, st.signingIn ? 'finishSignIn' : 'localOnly'), dot: 'warn' };
  var status = st.status;
  if (status === 'Synced') return { text: translate(lang, 'synced') + ' · ' + st.email, dot: 'ok' };
  if (status === 'Sync paused') return { text: translate(lang, 'paused'), dot: 'warn' };
  if (status.indexOf('Offline') === 0) return { text: translate(lang, 'offline'), dot: 'warn' };
  if (status) return { text: status, dot: 'bad' };
  return { text: translate(lang, 'connecting'), dot: 'warn' };
}

export function sortPinned(clips) {
  return clips.filter(function (c) { return c.pinned; }).sort(function (a, b) {
    return a.pinOrder - b.pinOrder || b.createdAt - a.createdAt;
  });
}

// The full id list after moving `moved` next to `target`.
export function reorderIds(ids, moved, target, after) {
  var rest = ids.filter(function (id) { return id !== moved; });
  var at = rest.indexOf(target);
  if (at === -1) return rest.concat([moved]);
  rest.splice(after ? at + 1 : at, 0, moved);
  return rest;
}

// A state payload may be partial or of wrong types; the page reads only
// these members and makes them safe to draw.
export function normalizeState(p) {
  if (!isObj(p)) p = {};
  var clips = Array.isArray(p.clips) ? p.clips.filter(isObj).map(function (c) {
    return {
      clientId: str(c.clientId), text: str(c.text), createdAt: num(c.createdAt),
      deviceId: str(c.deviceId), deviceName: str(c.deviceName), pinned: c.pinned === true,
      title: str(c.title), pinOrder: num(c.pinOrder)
    };
  }) : [];
  var tiles = Array.isArray(p.tiles) ? p.tiles.filter(isObj).map(function (x) {
    return { id: str(x.id), title: str(x.title), category: str(x.category), text: str(x.text), pinned: x.pinned === true };
  }) : [];
  var u = isObj(p.update) ? p.update : {};
  return {
    clips: clips,
    tiles: tiles,
    settings: isObj(p.settings) ? p.settings : {},
    hasSettings: isObj(p.settings),
    signedIn: p.signedIn === true,
    signingIn: p.signingIn === true,
    email: str(p.email),
    status: str(p.status),
    deviceId: str(p.deviceId),
    deviceName: str(p.deviceName),
    version: str(p.version),
    hotkeys: Array.isArray(p.hotkeys) ? p.hotkeys.map(str).filter(Boolean) : [],
    maxPinnedClips: num(p.maxPinnedClips, 25),
    maxPinnedTiles: num(p.maxPinnedTiles, 10),
    locked: p.locked === true,
    pinBlockedFor: num(p.pinBlockedFor),
    update: {
      status: str(u.status), version: str(u.version), notes: str(u.notes),
      progress: num(u.progress), dismissed: u.dismissed === true
    }
  };
}

function channels(hex) {
  var n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function luminance(rgb) {
  var l = rgb.map(function (v) {
    v /= 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

// The contrast ratio of two "#rrggbb" colours, 1 to 21.
export function contrast(a, b) {
  var la = luminance(channels(a)), lb = luminance(channels(b));
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// The device pill's background: the device colour, darkened just enough for
// its white text to read at 4.5:1. The stripe keeps the colour itself.
var pills = {};
export function pillColor(hex) {
  if (!/^#[0-9a-f]{6}$/i.test(hex)) return hex;
  if (pills[hex]) return pills[hex];
  var rgb = channels(hex);
  var out = hex;
  for (var k = 1; k > 0 && contrast('#ffffff', out) < 4.5; k -= 0.02) {
    out = '#' + rgb.map(function (v) { return ('0' + Math.round(v * k).toString(16)).slice(-2); }).join('');
  }
  pills[hex] = out;
  return out;
}
