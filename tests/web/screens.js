// Screenshots of the main views for a person to look at (not a test).
// Usage: node tests/web/screens.js [out-dir]   (default /tmp/qb-shots)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { setup, openBoard, fixtures } = require('./support/board');

const out = process.argv[2] || '/tmp/qb-shots';

(async () => {
  fs.mkdirSync(out, { recursive: true });
  const env = await setup();
  const shot = async (name, opts, act) => {
    const b = await openBoard(env, opts);
    if (act) await act(b);
    await b.page.waitForTimeout(150);
    await b.page.screenshot({ path: path.join(out, name + '.png') });
    if (b.errors.length) console.log(name, 'errors:', b.errors);
    await b.close();
  };
  for (const language of ['en', 'tl']) {
    const s = (over = {}) => fixtures.state({ ...over, settings: { language, ...(over.settings || {}) } });
    await shot(`${language}-tiles`, { state: s() });
    await shot(`${language}-list`, { state: s({ settings: { tilesView: 'list' } }) });
    await shot(`${language}-clips`, { state: s({ settings: { openTab: 'clips' } }) });
    await shot(`${language}-signedout`, { state: s({ signedIn: false, status: '' }) });
    await shot(`${language}-settings`, { state: s({ settings: { pinEnabled: true } }), viewport: { width: 1600, height: 1400 } }, (b) => b.page.click('#settingsBtn'));
    await shot(`${language}-tour`, { state: s({ settings: { tutorialDone: false } }) });
    await shot(`${language}-lock`, { state: s({ locked: true, clips: [], tiles: [], pinBlockedFor: 30 }) });
    await shot(`${language}-report`, { state: s() }, async (b) => { await b.page.click('#settingsBtn'); await b.page.click('#reportBtn'); });
    await shot(`${language}-date`, { state: s({ settings: { openTab: 'clips' } }) }, (b) => b.page.click('#dateBtn'));
    await shot(`${language}-banner`, { state: s({ update: { status: 'available', version: '0.4.0', notes: 'Faster sync.', progress: 0, dismissed: false, lastCheck: 0 } }) });
  }
  await shot('narrow-1000-clips', { state: fixtures.state({ settings: { openTab: 'clips' } }), viewport: { width: 1000, height: 700 } });
  await shot('narrow-1300-tiles', { state: fixtures.state(), viewport: { width: 1300, height: 700 } });
  await env.close();
  console.log('screenshots in', out);
})();
