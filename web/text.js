// Text rules of the page: coercion of host values, classification of clip
// texts, display cuts and the colour hash. No DOM, no host: unit-tested under node.

export function str(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}
export function num(v, dflt) {
  return typeof v === 'number' && isFinite(v) ? v : (dflt === undefined ? 0 : dflt);
}
export function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

// Same hash as the extension's board, so a tile keeps its colour everywhere.
// h is not reduced to 32 bits; doubles hold it exactly for any realistic key.
export function hashString(s) {
  var h = 0;
  for (var i = 0; i < s.length; i++) h = ((h | 0) << 5) - h + s.charCodeAt(i);
  return h;
}

// White space as String.prototype.trim and \s see it. The tests below scan
// indices instead of trimming or matching: clip texts reach 64 KB, and
// copies of them on every render would keep the garbage collector busy.
export function isWs(c) {
  return (c >= 9 && c <= 13) || c === 32 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

export function trimmedBounds(text) {
  var a = 0, b = text.length;
  while (a < b && isWs(text.charCodeAt(a))) a++;
  while (b > a && isWs(text.charCodeAt(b - 1))) b--;
  return [a, b];
}

export function hasWs(text, a, b) {
  for (var i = a; i < b; i++) if (isWs(text.charCodeAt(i))) return true;
  return false;
}

export function isLink(text) {
  var r = trimmedBounds(text);
  var head = text.slice(r[0], r[0] + 8).toLowerCase();
  if (!(head.indexOf('http://') === 0 || head.indexOf('https://') === 0 || head.indexOf('www.') === 0)) return false;
  return !hasWs(text, r[0], r[1]);
}

// One run without white space or "@", "@", a run, ".", a run.
export function isEmail(text) {
  var r = trimmedBounds(text);
  var a = r[0], b = r[1];
  var at = -1;
  for (var i = a; i < b; i++) {
    var c = text.charCodeAt(i);
    if (isWs(c)) return false;
    if (c === 64) {
      if (at !== -1) return false;
      at = i;
    }
  }
  if (at <= a) return false;
  var dot = text.indexOf('.', at + 2);
  return dot !== -1 && dot < b - 1;
}

export function isLong(text) {
  if (text.length > 200) return true;
  var lf = -1;
  for (var n = 0; n < 3; n++) {
    lf = text.indexOf('\n', lf + 1);
    if (lf === -1) return false;
  }
  return true;
}

export const CODE_MARK = /;|\{|\}|=>|<\/?[a-z]/i;
export const PROSE = /\s{2,}\w+\s\w+\s\w+/;

export function isCode(text) {
  return text.length < 2000 && CODE_MARK.test(text) && !PROSE.test(text);
}

export function typeIcon(text) {
  if (isLink(text)) return '🔗';
  if (isEmail(text)) return '✉️';
  if (isCode(text)) return '</>';
  return '📝';
}

// Texts are cut before they reach the DOM: a 64 KB clip shows two lines.
export function cut(text, max) {
  if (text.length <= max) return text;
  var end = max;
  var c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--;
  return text.slice(0, end) + '…';
}

export function escapeHtml(s) {
  return s.replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}
