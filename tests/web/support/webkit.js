// The page in the shipped engine: a small host program (tests/webkit/page_host)
// shows the embedded page over its own scheme in a WebKitGTK view on a private
// Xvfb, and this file drives it with the part of the browser-automation API that
// the page tests use. Keys and clicks are real X input (xdotool), so the engine
// sees them as it sees a user's.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const DEFAULT_TIMEOUT = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function hostPath() {
  const p = process.env.QB_PAGE_HOST;
  if (!p || !fs.existsSync(p)) throw new Error('QB_PAGE_HOST must name the built page host (build/qb_page_host)');
  return p;
}

// A private X server; its number comes back on a pipe once it accepts clients.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2600x1600x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc: x, display: ':' + out.trim() });
    });
    x.on('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
}

// Key names as the automation API writes them, to X keysym names.
const KEYSYMS = {
  Enter: 'Return', Escape: 'Escape', Tab: 'Tab', Backspace: 'BackSpace', Delete: 'Delete', ' ': 'space',
  Space: 'space', ArrowDown: 'Down', ArrowUp: 'Up', ArrowLeft: 'Left', ArrowRight: 'Right', Home: 'Home',
  End: 'End', PageDown: 'Next', PageUp: 'Prior', Shift: 'shift', Control: 'ctrl', Alt: 'alt', Meta: 'super',
  '/': 'slash', '.': 'period', ',': 'comma', '-': 'minus'
};
function keysym(combo) {
  const parts = combo === '+' ? ['+'] : combo.split('+');
  return parts.map((p) => KEYSYMS[p] || (p.length === 1 ? p : p)).join('+');
}

class Host {
  constructor(proc, display) {
    this.proc = proc;
    this.display = display;
    this.nextId = 1;
    this.waiting = new Map();
    this.onCall = null;
    this.errors = [];
    readline.createInterface({ input: proc.stdout }).on('line', (line) => this.message(line));
    proc.stderr.on('data', (d) => { if (process.env.QB_PAGE_HOST_LOG) process.stderr.write(d); });
    this.exited = new Promise((r) => proc.on('exit', r));
  }
  message(line) {
    let m;
    try { m = JSON.parse(line); } catch { return; }
    if (m.call !== undefined && this.onCall) this.onCall(m);
    else if (m.id !== undefined && this.waiting.has(m.id)) {
      const w = this.waiting.get(m.id);
      this.waiting.delete(m.id);
      if (m.ok) w.resolve(m.value); else w.reject(new Error(`${m.error} (${w.what})`));
    } else if (m.ready) this.readyResolve && this.readyResolve(m);
  }
  send(op, fields = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      // A failed answer names what was asked, for the failure's message.
      this.waiting.set(id, { resolve, reject, what: op === 'eval' ? 'eval ' + String(fields.fn).slice(0, 200) : op });
      this.proc.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }
  xdotool(...args) {
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display } });
  }
}

// ENV: more of the host's environment (its locale, say).
async function startHost(env = {}) {
  const x = await startXvfb();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-page-host-'));
  const hostEnv = {
    ...process.env, DISPLAY: x.display, HOME: home, XDG_DATA_HOME: home + '/data', XDG_CONFIG_HOME: home + '/config',
    XDG_CACHE_HOME: home + '/cache', XDG_RUNTIME_DIR: home, DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1',
    ...env
  };
  const proc = spawn(hostPath(), [], { env: hostEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  const host = new Host(proc, x.display);
  const ready = new Promise((r) => { host.readyResolve = r; });
  const failed = host.exited.then((code) => { throw new Error('the page host ended with ' + code); });
  await Promise.race([ready, failed]);
  host.close = async () => {
    proc.stdin.end();
    proc.kill('SIGTERM');
    await Promise.race([host.exited, sleep(2000)]);
    x.proc.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  };
  return host;
}

// Functions travel as source and run in the page with one JSON argument.
function source(fn) {
  return typeof fn === 'function' ? fn.toString() : String(fn);
}

class Locator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }
  locator(sel, opts = {}) { return new Locator(this.page, [...this.steps, { sel, hasText: opts.hasText }]); }
  first() { return this.nth(0); }
  nth(i) { return new Locator(this.page, [...this.steps, { nth: i }]); }
  // Runs FN over every element the steps select (in the page). The page's policy
  // forbids eval, so the selection and FN travel as one function's source.
  all(fn, arg) {
    const select = `(a) => {
      let els = [document];
      for (const s of ${JSON.stringify(this.steps)}) {
        if (s.sel !== undefined) els = els.flatMap((e) => Array.from(e.querySelectorAll(s.sel)));
        else els = els[s.nth] ? [els[s.nth]] : [];
        if (s.hasText) els = els.filter((e) => e.textContent.includes(s.hasText));
      }
      return (${fn.toString()})(els, a);
    }`;
    return this.page.evaluate(select, arg);
  }
  async one(fn, arg, { wait = true } = {}) {
    const deadline = Date.now() + DEFAULT_TIMEOUT;
    for (;;) {
      const got = await this.all(`(els, a) => els.length ? { v: (${fn})(els[0], a) } : null`, arg);
      if (got || !wait) return got ? got.v : undefined;
      if (Date.now() > deadline) throw new Error('no element for ' + JSON.stringify(this.steps));
      await sleep(30);
    }
  }
  count() { return this.all((els) => els.length); }
  evaluate(fn, arg) { return this.one(`(e, a) => (${source(fn)})(e, a)`, arg); }
  evaluateAll(fn, arg) { return this.all(`(els, a) => (${source(fn)})(els, a)`, arg); }
  innerText() { return this.one((e) => e.innerText); }
  allInnerTexts() { return this.all((els) => els.map((e) => e.innerText)); }
  inputValue() { return this.one((e) => e.value); }
  getAttribute(name) { return this.one((e, n) => e.getAttribute(n), name); }
  isChecked() { return this.one((e) => !!e.checked); }
  isDisabled() { return this.one((e) => !!e.disabled); }
  async isVisible() {
    const v = await this.all((els) => {
      const e = els[0];
      if (!e) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    });
    return v;
  }
  async isHidden() { return !(await this.isVisible()); }
  async boundingBox() {
    const r = await this.one((e) => { const b = e.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; });
    return r && r.width + r.height > 0 ? r : null;
  }
  async waitFor({ state = 'visible', timeout = DEFAULT_TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const visible = await this.isVisible();
      const count = await this.count();
      const done = { visible, hidden: !visible, attached: count > 0, detached: count === 0 }[state];
      if (done) return;
      if (Date.now() > deadline) throw new Error(`waiting for ${state}: ${JSON.stringify(this.steps)}`);
      await sleep(30);
    }
  }
  // Real pointer input at the element's centre, after scrolling it into view.
  async centre() {
    await this.waitFor({ state: 'visible' });
    return this.one((e) => {
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const b = e.getBoundingClientRect();
      return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
    });
  }
  async click() {
    const c = await this.centre();
    await this.page.mouse.click(c.x, c.y);
  }
  // Press, move in steps, release: the page sees a real drag.
  async dragTo(target) {
    const from = await this.centre();
    const to = await target.centre();
    const m = this.page.mouse;
    await m.move(from.x, from.y);
    await m.down();
    for (let i = 1; i <= 8; i++) await m.move(Math.round(from.x + ((to.x - from.x) * i) / 8), Math.round(from.y + ((to.y - from.y) * i) / 8));
    await m.up();
  }
  async hover() {
    const c = await this.centre();
    await this.page.mouse.move(c.x, c.y);
  }
  async focus() { await this.one((e) => e.focus()); }
  async blur() { await this.one((e) => e.blur()); }
  async fill(value) {
    await this.one((e, v) => {
      e.focus();
      e.value = v;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
  async press(key) {
    await this.focus();
    await this.page.keyboard.press(key);
  }
  async check(on = true) {
    if ((await this.isChecked()) !== on) await this.click();
  }
  uncheck() { return this.check(false); }
  async selectOption(value) {
    await this.one((e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
  async dispatchEvent(type) { await this.one((e, t) => e.dispatchEvent(new Event(t, { bubbles: true })), type); }
}

class Page {
  constructor(host) {
    this.host = host;
    this.handlers = { pageerror: [], console: [] };
    // X input is delivered on its own time: each action waits until the page has
    // seen its last key or button come up (counted by the capture script).
    const seen = () => this.evaluate(() => window.__inputsUp || 0);
    const act = async (count, send) => {
      const before = await seen();
      send();
      const deadline = Date.now() + 2000;
      while ((await seen()) < before + count && Date.now() < deadline) await sleep(5);
      await this.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    };
    this.keyboard = {
      press: (key) => act(1, () => host.xdotool('key', '--clearmodifiers', keysym(key))),
      type: async (text) => {
        for (const ch of Array.from(text)) await act(1, () => host.xdotool('type', ch));
      }
    };
    this.mouse = {
      move: async (x, y) => { host.xdotool('mousemove', String(x), String(y)); await sleep(15); },
      click: (x, y) => act(1, () => host.xdotool('mousemove', String(x), String(y), 'click', '1')),
      down: async () => { host.xdotool('mousedown', '1'); await sleep(15); },
      // A wheel notch (X buttons 4 and 5) per 100 of delta, as fast as X takes them.
      wheel: async (dx, dy) => {
        const notches = Math.max(1, Math.round(Math.abs(dy) / 100));
        host.xdotool('click', '--repeat', String(notches), '--delay', '10', dy < 0 ? '4' : '5');
      },
      up: () => act(1, () => host.xdotool('mouseup', '1'))
    };
  }
  on(event, fn) { (this.handlers[event] = this.handlers[event] || []).push(fn); }
  async evaluate(fn, arg) {
    return this.host.send('eval', { fn: source(fn), arg: arg === undefined ? null : arg });
  }
  async waitForFunction(fn, arg, { timeout = DEFAULT_TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const v = await this.evaluate(`(a) => !!((${source(fn)})(a))`, arg);
      if (v) return v;
      if (Date.now() > deadline) throw new Error('waitForFunction timed out: ' + source(fn).slice(0, 120));
      await sleep(25);
    }
  }
  waitForTimeout(ms) { return sleep(ms); }
  locator(sel, opts = {}) { return new Locator(this, [{ sel, hasText: opts.hasText }]); }
  click(sel) { return this.locator(sel).first().click(); }
  fill(sel, v) { return this.locator(sel).first().fill(v); }
  focus(sel) { return this.locator(sel).first().focus(); }
  inputValue(sel) { return this.locator(sel).first().inputValue(); }
  getAttribute(sel, n) { return this.locator(sel).first().getAttribute(n); }
  selectOption(sel, v) { return this.locator(sel).first().selectOption(v); }
  isVisible(sel) { return this.locator(sel).first().isVisible(); }
  screenshot({ path: file }) { return this.host.send('snapshot', { path: path.resolve(file) }); }
  // Errors the page threw, collected by the host's capture script.
  async drainErrors() {
    const list = await this.evaluate(() => (window.__pageErrors || []).splice(0));
    for (const e of list) for (const h of this.handlers.pageerror) h(e);
  }
}

module.exports = { startHost, Page, keysym };
