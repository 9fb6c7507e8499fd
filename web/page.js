// The one mutable page record, made once at start and handed to every module,
// and the small helpers over it: language, texts, the DOM.
import { SYSTEM_TEXTS, translate } from './i18n.js';
import { normalizeState } from './model.js';

export function $(id) { return document.getElementById(id); }

export function createPage() {
  var state = normalizeState({ clips: [], tiles: [], settings: {}, signedIn: false, hotkeys: [] });
  state.hasSettings = false;
  return {
    // The last state the native side sent.
    state: state,
    // The system the program runs on ("linux", "windows"; '' until known).
    os: '',
    // The host gave a picture of the screen for the backdrop (read from the
    // element's style, the picture's whole data URL would be copied each render).
    hasBackdrop: false,
    // What the page keeps of its own: tab, chips, filters, selection, open flows.
    view: {
      tab: null,
      pinnedChip: 'all',
      copiedChip: 'all',
      dateFilter: { mode: 'all', from: '', to: '' },
      sel: { area: 'tiles', index: 0 },
      areas: { tiles: [], pinned: [], copied: [] },
      editing: null,
      dragging: null,
      reportKind: 'bug',
      reportFile: null,
      tourStep: -1,
      tourDismissed: false,
      pinFlow: null,
      pinDigits: '',
      pinMessage: '',
      pinBusy: false,
      // Digits typed into a date field its engine ignored (see clips.js).
      dateTyped: null,
      // Where the pointer first was since the board opened, and whether it
      // has moved from there (see select.js).
      pointerAt: null,
      pointerMoved: false,
      // The window has been shown after being hidden, and the user pressed a
      // key or a button since it last became visible: "opened" then leaves
      // the view as they made it.
      shown: false,
      actedSinceShown: false
    },
    E: {
      body: document.body, backdrop: $('backdrop'), search: $('search'), tilesView: $('tilesView'),
      clipsView: $('clipsView'), viewSwitch: $('viewSwitch'), copiedSearch: $('copiedSearch'),
      dateBtn: $('dateBtn'), datePop: $('datePop'), settingsVeil: $('settingsVeil'),
      reportVeil: $('reportVeil'), tour: $('tour'), lock: $('lock'), toast: $('toast'),
      updBanner: $('updBanner')
    },
    endEditor: null, // ends the open title editor: endEditor(save)
    toastTimer: 0,
    clearArmed: 0,
    padLang: null,
    // The search's lower-cased texts per clip id (see search.js).
    lowCache: new Map(),
    warmTimer: 0,
    // Drawn clip items kept per clip id, and the day headings (see clips.js).
    itemCache: { pinned: new Map(), copied: new Map() },
    dayHeads: new Map(),
    drawn: new Set(), // what this render has drawn so far
    clipProtos: new Map(),
    // Per list, what tells its far items they are near (see clips.js).
    nearWatch: new Map()
  };
}

export function lang(P) { return P.state.settings.language === 'tl' ? 'tl' : 'en'; }
export function t(P, key, vars) {
  var own = SYSTEM_TEXTS[P.os];
  return translate(lang(P), own && own[key] ? own[key] : key, vars);
}
export function tab(P) { return P.view.tab === 'clips' ? 'clips' : 'tiles'; }

// Writes only what differs: rewriting an unchanged text or placeholder still
// costs the page a style and layout pass for that element.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}
export function setProp(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

export function el(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Texts of the user's (clips, titles, device names) run in their own direction,
// so a right-to-left text cut on one line keeps its beginning.
export function userText(tag, cls, text) {
  var e = el(tag, cls, text);
  e.dir = 'auto';
  return e;
}

export function showToast(P, text) {
  P.E.toast.textContent = text;
  P.E.toast.hidden = false;
  clearTimeout(P.toastTimer);
  P.toastTimer = setTimeout(function () { P.E.toast.hidden = true; }, 4000);
}
