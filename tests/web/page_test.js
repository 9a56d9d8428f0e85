// The self-playing page in Debian's chromium, headless: pixels, keys, endings, requests,
// and two pages at once. Every wait is for a state of the page, with a deadline.
//   FLICPACK, WRITE_WEB_FIXTURES, FLICRUN_CHROMIUM (or chromium on PATH), NODE_PATH
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const support = require('./browser_support.js');
const { readPng } = support;

const flicpack = process.env.FLICPACK;
const kDeadline = 20000;
let browser, dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-web-'));
  execFileSync(process.env.WRITE_WEB_FIXTURES, [dir]);
  browser = await support.launchChromium(dir);
});

after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The page for a fixture, made by flicpack.
function makePage(name, extra = []) {
  const out = path.join(dir, name + (extra.length ? '-' + extra.length : '') + '.html');
  execFileSync(flicpack, ['make', '--html', path.join(dir, name + '.flc'), '-o', out, ...extra]);
  return out;
}

async function open(file, fragment = '') {
  const page = await browser.newPage();
  const requests = [];
  const violations = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (!(request.isNavigationRequest() && request.frame() === page.mainFrame() &&
          request.url().split('#')[0] === 'file://' + file)) {
      requests.push(request.url());
    }
    request.continue();
  });
  page.on('pageerror', (e) => violations.push('error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') violations.push('console: ' + m.text()); });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations = (window.__violations || 0) + 1;
      console.error('CSP: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  await page.setViewport({ width: 800, height: 600 });
  await page.goto('file://' + file + fragment);
  return { page, requests, violations };
}

const data = support.dataOf;
const until = (page, predicate, arg) => support.until(page, predicate, arg, kDeadline);
const pictures = (page, n) => until(page, (k) => (document.documentElement.dataset.pictures | 0) >= k, n);
const ended = (page) => until(page, () => document.documentElement.dataset.state === 'ended');
const textScreen = (page) => page.evaluate(() => document.getElementById('text').textContent);
const textLines = async (page) => (await textScreen(page)).split('\n').map((l) => l.trimEnd()).filter((l) => l);

const canvasPixels = (page) => support.canvasPixels(page);

for (const name of ['vga', 'vesa8', 'hicolour', 'truecolour']) {
  test(`the canvas after the first frame is what flicpack frames shows: ${name}`, async () => {
    const frames = path.join(dir, name + '-frames');
    execFileSync(flicpack, ['frames', path.join(dir, name + '.flc'), '-o', frames]);
    const expected = readPng(path.join(frames, '00000.png'));
    // The first frame's wait is long enough to look at it.
    const { page, violations } = await open(makePage(name), '#/S100000');
    await pictures(page, 1);
    const shown = await canvasPixels(page);
    assert.strictEqual(`${shown.width}x${shown.height}`, `${expected.width}x${expected.height}`);
    assert.ok(shown.rgb.equals(expected.rgb), 'the pixels differ');
    const style = await page.evaluate(() => {
      const c = document.getElementById('picture');
      return { rendering: getComputedStyle(c).imageRendering, w: c.getBoundingClientRect().width,
               h: c.getBoundingClientRect().height };
    });
    assert.strictEqual(style.rendering, 'pixelated');
    // Scaled to the window, in the screen's shape (320 x 200 at 4:3).
    const shape = shown.width === 320 && shown.height === 200 ? 4 / 3 : shown.width / shown.height;
    assert.ok(Math.abs(style.w / style.h - shape) < 0.01, `shape ${style.w}x${style.h}`);
    assert.ok(Math.abs(style.h - 600) < 1, `fits the window: ${style.w}x${style.h}`);
    assert.deepStrictEqual(violations, []);
    await page.close();
  });
}

test('key 1 drops the wait: a pass of 1000 ms frames ends within about one frame', async () => {
  const { page } = await open(makePage('slow'), '#/T/L1');
  await pictures(page, 1);
  await page.keyboard.press('1');
  await ended(page);
  const [line] = await textLines(page);
  const ms = Number(/^timer=(\d+)$/.exec(line)[1]);
  // Frame 0's wait runs out (1000 ms); from the next poll on nothing waits.
  assert.ok(ms >= 900 && ms < 2500, line);
  await page.close();
});

test('key 9 lengthens the wait to 500 ms', async () => {
  // Nine frames at 40 ms take some 320 ms a pass; with 9 pressed early, at least two of
  // them wait 500 ms.
  const { page } = await open(makePage('bars'), '#/T/L1');
  await pictures(page, 1);
  await page.keyboard.press('9');
  await ended(page);
  const [line] = await textLines(page);
  const ms = Number(/^timer=(\d+)$/.exec(line)[1]);
  assert.ok(ms >= 1000, line);
  await page.close();
});

test('Esc ends play, and the text screen shows the timer= line with /T', async () => {
  const { page } = await open(makePage('bars'), '#/T');
  await pictures(page, 3);
  // An extended key (an arrow) is read and ignored; it cannot pass for Esc.
  await page.keyboard.press('ArrowRight');
  await pictures(page, 6);
  assert.strictEqual((await data(page)).state, 'playing');
  await page.keyboard.press('Escape');
  await ended(page);
  const d = await data(page);
  assert.strictEqual(d.exitCode, '0');
  const lines = await textLines(page);
  assert.strictEqual(lines.length, 1);
  assert.match(lines[0], /^timer=\d+$/);
  assert.ok(await page.evaluate(() => !document.getElementById('text').hidden &&
                                     document.getElementById('picture').hidden));
  // Enter plays again.
  await page.keyboard.press('Enter');
  await until(page, () => document.documentElement.dataset.state === 'playing');
  await page.close();
});

test('#/L1 ends by itself after one pass, on an empty text screen', async () => {
  const { page } = await open(makePage('bars'), '#/L1');
  await ended(page);
  assert.strictEqual((await data(page)).exitCode, '0');
  assert.deepStrictEqual(await textLines(page), []);
  // The end screen says how to play again, in sight; not while playing.
  const again = () => page.evaluate(() => {
    const line = document.getElementById('again');
    const box = line.getBoundingClientRect();
    return { text: line.textContent, shown: !line.hidden && box.height > 0 && box.bottom <= innerHeight };
  });
  assert.deepStrictEqual(await again(),
                         { text: 'Enter or a click plays again \u00b7 a double click toggles full screen', shown: true });
  // A click plays again.
  await page.click('#screen');
  await until(page, () => document.documentElement.dataset.state === 'playing');
  assert.strictEqual((await again()).shown, false);
  await page.close();
});

test('options baked into the page apply when the address names none', async () => {
  const file = makePage('bars', ['--options', '/T /L1']);
  let { page } = await open(file);
  await ended(page);
  assert.match((await textLines(page))[0], /^timer=\d+$/);
  await page.close();
  // The address's options replace them.
  ({ page } = await open(file, '#/X'));
  await ended(page);
  assert.deepStrictEqual(await textLines(page), ['Illegal parameter: /X']);
  await page.close();
});

// The player's own message, as the native player writes it on the same animation.
// (--as-is in both: flicpack would otherwise re-encode a file the player stops on.)
function nativeMessage(name) {
  const out = execFileSync(flicpack, ['play', '--as-is', path.join(dir, name + '.flc'), '/L1']).toString();
  return out.split('\n').map((l) => l.trimEnd()).filter((l) => l);
}

test('a damaged animation shows the player\'s report on the text screen', async () => {
  const { page } = await open(makePage('damaged', ['--as-is']));
  await ended(page);
  const lines = await textLines(page);
  assert.ok(lines.length >= 2, lines.join('|'));
  assert.deepStrictEqual(lines, nativeMessage('damaged'));
  await page.close();
});

test('an animation the player cannot show gives its one-line message', async () => {
  // make refuses such a page unless told to write it.
  const { page } = await open(makePage('unshowable', ['--force']));
  await ended(page);
  const lines = await textLines(page);
  assert.deepStrictEqual(lines, ['Can\'t start correct graphics mode.']);
  assert.deepStrictEqual(lines, nativeMessage('unshowable'));
  await page.close();
});

test('no request leaves the page, and its policy is never broken', async () => {
  const { page, requests, violations } = await open(makePage('vga'), '#/L2');
  await ended(page);
  await page.keyboard.press('Enter');
  await pictures(page, 2);
  assert.deepStrictEqual(requests, []);
  assert.deepStrictEqual(violations, []);
  assert.strictEqual(await page.evaluate(() => window.__violations || 0), 0);
  const csp = await page.evaluate(() =>
    document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  assert.match(csp, /connect-src 'none'/);
  assert.match(csp, /default-src 'none'/);
  await page.close();
});

test('two pages play independently', async () => {
  const a = (await open(makePage('bars'), '#/T')).page;
  const b = (await open(makePage('vesa8'))).page;
  await pictures(a, 2);
  await pictures(b, 2);
  await a.bringToFront();
  await a.keyboard.press('Escape');
  await ended(a);
  const before = Number((await data(b)).pictures);
  await pictures(b, before + 2);
  assert.strictEqual((await data(b)).state, 'playing');
  assert.match((await textLines(a))[0], /^timer=\d+$/);
  await a.close();
  await b.close();
});

test('nothing a file name holds reaches the page as markup', async () => {
  const hostile = path.join(dir, '<img src=x onerror=alert(1)>.html');
  execFileSync(flicpack, ['make', '--html', path.join(dir, 'vga.flc'), '-o', hostile]);
  const html = fs.readFileSync(hostile, 'utf8');
  assert.ok(!html.includes('<img'));
  const { page, violations } = await open(hostile, '#/L1');
  await ended(page);
  assert.strictEqual(await page.title(), '<img src=x onerror=alert(1)>');
  assert.deepStrictEqual(violations, []);
  await page.close();
});
