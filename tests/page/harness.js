// Shared fixture of the page tests: serves ui/ from a loopback server, drives Debian's Chromium
// headless at the window's default size with a fixed locale, time zone and clock.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const UI = path.join(ROOT, 'ui');
const SHOTS = process.env.QM_PAGE_SHOTS || path.join(ROOT, 'build', 'page-shots');
// A fixed instant (a Monday, 14:00 in Shanghai) that every test starts its clock at.
const T0 = Date.parse('2026-10-19T06:00:00.000Z');
const TIMEZONE = 'Asia/Shanghai';
const VIEWPORT = { width: 1280, height: 840 };

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8' };

function chromiumPath() {
  if (process.env.QM_CHROMIUM) return process.env.QM_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      const found = execFileSync('sh', ['-c', 'command -v "$0"', name], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error('no Chromium on PATH (Debian: apt-get install chromium)');
}

/** Serves the three page files, with the page's policy also sent as a header. */
function startServer() {
  const policy = fs.readFileSync(path.join(ROOT, 'src', 'desktop', 'content_security_policy.txt'), 'utf8').trim();
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.replace(/^\/+/, '') || 'index.html';
    const file = path.join(UI, path.basename(name));
    if (!TYPES[path.extname(file)] || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)], 'Content-Security-Policy': policy,
      'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: 'http://127.0.0.1:' + server.address().port + '/' }));
  });
}

/** One browser and one server for a test file. */
async function startSuite() {
  const { server, base } = await startServer();
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true,
    args: ['--no-sandbox', '--disable-gpu'] });
  return {
    base,
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * A fresh page at the default size with the clock paused at T0 (unless `clock` is false). `init` is an
 * init script (with its argument) that runs before the page's own script, e.g. a fake shell; `before`
 * prepares the page in other ways before it loads.
 */
async function openPage(suite, { query = '', init = null, initArg = undefined, viewport = VIEWPORT, clock = true,
  before = null } = {}) {
  const context = await suite.browser.newContext({ viewport, locale: 'zh-CN', timezoneId: TIMEZONE,
    reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  if (clock) {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
  }
  if (before) await before(page);
  if (init) await page.addInitScript(init, initArg);
  await page.goto(suite.base + 'index.html' + query);
  return { page, context, problems };
}

/** Waits until the element's text (or one of them) contains `text`. */
async function waitText(page, selector, text) {
  await page.waitForFunction(([sel, want]) => [...document.querySelectorAll(sel)]
    .some((el) => (el.textContent || '').includes(want)), [selector, text]);
}

async function text(page, selector) {
  return (await page.locator(selector).first().textContent()) || '';
}

async function isHidden(page, selector) {
  return page.locator(selector).first().evaluate((el) => el.hidden || el.closest('[hidden]') !== null
    || getComputedStyle(el).display === 'none');
}

/** Lets the page's pending promise work settle (several macrotask turns of the real event loop). */
async function settle(page, rounds = 3) {
  for (let i = 0; i < rounds; i += 1) await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

/**
 * The rendered lines of an element's text, as the engine broke them: each character is placed by its own
 * box and a new line starts where a box sits lower than the line before.
 */
async function lineTexts(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const lines = [];
    let top = null;
    const walker = document.createTreeWalker(el, 4 /* text nodes */);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data;
      for (let i = 0; i < text.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = [...range.getClientRects()].find((r) => r.width > 0);
        if (!box) continue;
        if (top === null || box.top > top + box.height / 2) {
          lines.push('');
          top = box.top;
        }
        lines[lines.length - 1] += text[i];
      }
    }
    return lines.map((line) => line.trim()).filter(Boolean);
  });
}

/** Makes the document look hidden or visible and tells the page, as a minimised window does. */
async function setVisibility(page, visibility) {
  await page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => v === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visibility);
}

module.exports = { ROOT, UI, T0, TIMEZONE, VIEWPORT, startSuite, openPage, waitText, text, isHidden, settle, shot,
  setVisibility, lineTexts };
