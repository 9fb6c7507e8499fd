// The search's lower-cased texts, kept per clip while its text stays the same.
import { dropKept } from './clips.js';

export function query(P) { return P.E.search.value.trim().toLowerCase(); }
export function copiedQuery(P) { return P.E.copiedSearch.value.trim().toLowerCase(); }

// Derived values are computed once per payload and kept on its records.
// Lower-casing 200 texts of 64 KB takes longer than a frame, and most state
// payloads repeat the texts of the last one: the lower-cased texts are also
// kept per clip id and reused while the text is the same. An entry holds the
// newest payload's strings, so that older payloads can go; and all of it only
// while the board is shown (dropSearchCaches).
export function cachedLow(P, key, title, text, make) {
  var e = P.lowCache.get(key);
  if (e && e.text === text && e.title === title) {
    e.text = text;
    e.title = title;
    return e.low;
  }
  var low = make();
  P.lowCache.set(key, { title: title, text: text, low: low });
  return low;
}
export function clipTextLow(P, c) {
  if (c._lowtext === undefined) c._lowtext = cachedLow(P, 't' + c.clientId, '', c.text, function () { return c.text.toLowerCase(); });
  return c._lowtext;
}
export function clipLow(P, c) {
  if (c._hay === undefined) {
    c._hay = cachedLow(P, 'h' + c.clientId, c.title, c.text, function () { return (c.title + '\n' + c.text).toLowerCase(); });
  }
  return c._hay;
}
// Entries of clips no longer in the state are dropped.
export function pruneCaches(P) {
  var ids = new Set();
  for (var i = 0; i < P.state.clips.length; i++) ids.add(P.state.clips[i].clientId);
  P.lowCache.forEach(function (e, key) { if (!ids.has(key.slice(1))) P.lowCache.delete(key); });
  ['pinned', 'copied'].forEach(function (area) {
    P.itemCache[area].forEach(function (e, id) { if (!ids.has(id)) dropKept(P, area, id); });
  });
}
// Idle time after each state prepares what the first search would need: with
// 200 texts of 64 KB even comparing them to the kept ones takes ~10 ms. A
// search that comes first does the rest itself.
export function warmSearch(P) {
  clearTimeout(P.warmTimer);
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return;
  var clips = P.state.clips;
  var i = 0;
  var step = function () {
    if (clips !== P.state.clips) return;
    var end = Date.now() + 4;
    while (i < clips.length && Date.now() < end) {
      var c = clips[i++];
      if (c.pinned) clipLow(P, c); else clipTextLow(P, c);
    }
    if (i < clips.length) P.warmTimer = setTimeout(step, 0);
  };
  P.warmTimer = setTimeout(step, 0);
}
// The board hid: its lower-cased texts go (a search after the next opening makes them
// again, and the idle time after it prepares them).
export function dropSearchCaches(P) {
  clearTimeout(P.warmTimer);
  P.lowCache.clear();
  var lists = [P.state.clips, P.state.tiles];
  for (var l = 0; l < lists.length; l++) {
    for (var i = 0; i < lists[l].length; i++) {
      delete lists[l][i]._lowtext;
      delete lists[l][i]._hay;
    }
  }
}
export function tileLow(x) {
  if (x._hay === undefined) x._hay = (x.title + '\n' + x.category + '\n' + x.text).toLowerCase();
  return x._hay;
}
export function clipFlag(c, name, fn) {
  var k = '_' + name;
  if (c[k] === undefined) c[k] = fn(c.text);
  return c[k];
}
