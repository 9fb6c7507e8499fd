// Small state payloads for the page tests. Times are relative to `now` so
// relative labels are stable.
'use strict';

const OWN = 'desk-own000000000000000';
const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

function settings(over = {}) {
  return {
    autoCopyIncoming: false, autoUpdate: true, background: 'light', hotkey: 'Ctrl+Shift+Z', language: 'en',
    launchAtStartup: true, openTab: 'tiles', pinEnabled: false, pinLockMinutes: 5, settingsRev: 2,
    syncEnabled: true, tilesView: 'tiles', tutorialDone: true, ...over
  };
}

function clip(id, text, over = {}) {
  return {
    clientId: id, createdAt: Date.now() - 5 * MIN, deviceId: OWN, deviceName: 'OFFICE · ana', metaDirty: false,
    pinOrder: 0, pinned: false, synced: true, text, title: '', ...over
  };
}

function tile(id, title, text, over = {}) {
  return {
    category: 'Work', createdAt: 0, dirty: false, id, pinned: false, sortOrder: 0, text, title,
    updatedAt: 0, ...over
  };
}

function state(over = {}) {
  const now = Date.now();
  return {
    clips: [
      clip('c1', 'Meeting moved to 3 PM', { createdAt: now - 2 * MIN }),
      clip('c2', 'https://example.com/docs', { createdAt: now - 30 * MIN, deviceId: 'desk-laptop', deviceName: 'LAPTOP · ana' }),
      clip('c3', 'ana@example.com', { createdAt: now - 2 * DAY }),
      clip('p1', '0917 000 0000', { pinned: true, pinOrder: 1, title: 'GCash' }),
      clip('p2', 'https://pinned.example.org', { pinned: true, pinOrder: 0 })
    ],
    deviceId: OWN,
    deviceName: 'OFFICE · ana',
    email: 'ana@example.com',
    hotkeys: ['Ctrl+Shift+Z', 'Ctrl+Alt+V', 'Ctrl+Shift+Space', 'Alt+V', 'Ctrl+Shift+V'],
    locked: false,
    maxPinnedClips: 25,
    maxPinnedTiles: 10,
    pinBlockedFor: 0,
    pinSet: false,
    settings: settings(over.settings),
    signedIn: true,
    signingIn: false,
    status: 'Synced',
    tiles: [
      tile('t1', 'Welcome reply', 'Hello! Thanks for reaching out.', { pinned: true }),
      tile('t2', 'Follow-up', 'Just checking in…', { category: 'Sales' }),
      tile('t3', 'Address', 'Unit 4, 12 Mabini St.\nMakati', { category: '' })
    ],
    update: { dismissed: false, lastCheck: 0, notes: '', progress: 0, status: '', version: '' },
    version: '0.3.4',
    ...over,
    ...(over.settings ? { settings: settings(over.settings) } : {})
  };
}

const context = {
  apiBase: 'http://127.0.0.1:1/api/quillboard',
  token: 'tok-123',
  appInfo: { app: 'Quillboard Desktop', arch: 'x86_64', clips: 5, hotkey: 'Ctrl+Shift+Z', language: 'en', os: 'windows', signedIn: true, status: 'Synced', syncEnabled: true, tiles: 3, version: '0.3.4' }
};

module.exports = { OWN, MIN, HOUR, DAY, settings, clip, tile, state, context };
