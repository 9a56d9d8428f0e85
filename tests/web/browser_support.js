// What the browser tests share: the browser they drive (Debian's chromium, headless, through
// puppeteer-core), waits for a state of a page with a deadline, the pixels a canvas shows,
// and the PNG files flicpack writes read back, all as R, G, B bytes to compare.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

function chromiumPath() {
  if (process.env.FLICRUN_CHROMIUM) return process.env.FLICRUN_CHROMIUM;
  for (const d of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(d, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('no chromium found: install Debian\'s chromium or set FLICRUN_CHROMIUM');
}

// A headless chromium with a profile of its own in `dir`; its timers run at full speed in
// the background, so that a test's pages play as they would in front.
async function launchChromium(dir, extraArgs = []) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                '--disable-backgrounding-occluded-windows', ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
                            userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')) });
}

// Debian's firefox-esr, headless, driven through WebDriver BiDi, with a profile of its own
// in `dir`: `executable` is its path.
async function launchFirefox(dir, executable) {
  // A command it never answers (now and then its first navigation, on a busy machine) ends
  // in a minute rather than puppeteer's three, so that the caller can start it again.
  return puppeteer.launch({ browser: 'firefox', executablePath: executable, headless: true,
                            protocolTimeout: 60000,
                            userDataDir: fs.mkdtempSync(path.join(dir, 'firefox-profile-')) });
}

// Waits until `predicate(arg)` holds in the page, looking every 20 ms, for at most `timeout`.
function until(page, predicate, arg, timeout = 60000) {
  return page.waitForFunction(predicate, { timeout, polling: 20 }, arg);
}

// The page's state, as its root element's data attributes say it.
const dataOf = (page) => page.evaluate(() => Object.assign({}, document.documentElement.dataset));

// R, G, B bytes of R, G, B, A bytes.
function rgbOf(rgba) {
  const rgb = Buffer.alloc(rgba.length / 4 * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) { rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2]; }
  return rgb;
}

// What a canvas of the page holds: the element of that id, or, with `shadow`, the canvas
// in that element's shadow root. Its size and its pixels, R, G, B.
async function canvasPixels(page, id = 'picture', { shadow = false } = {}) {
  const { width, height, rgba } = await page.evaluate((i, inShadow) => {
    const e = document.getElementById(i);
    const c = inShadow ? e.shadowRoot.querySelector('canvas') : e;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let k = 0; k < d.length; k += 0x8000) s += String.fromCharCode.apply(null, d.subarray(k, k + 0x8000));
    return { width: c.width, height: c.height, rgba: btoa(s) };
  }, id, shadow);
  return { width, height, rgb: rgbOf(Buffer.from(rgba, 'base64')) };
}

// A PNG as flicpack writes it (8-bit RGB or RGBA, or a palette of 1 to 8 bits; not
// interlaced), to R, G, B bytes.
function readPng(file) {
  const png = fs.readFileSync(file);
  let at = 8, width = 0, height = 0, channels = 0, bits = 8, palette = null;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString('ascii', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      bits = body[8];
      channels = { 2: 3, 3: 1, 6: 4 }[body[9]];
      assert.ok(channels, 'colour type ' + body[9]);
      assert.ok(bits === 8 || body[9] === 3, 'bit depth ' + bits);
      assert.strictEqual(body[12], 0, 'interlace');
    } else if (type === 'PLTE') {
      palette = Buffer.from(body);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  // Filters work on whole bytes: a palette index of fewer bits is unpacked afterwards.
  const stride = Math.ceil(width * channels * bits / 8), step = Math.max(1, channels * bits / 8);
  const rgb = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= step ? line[x - step] : 0, b = previous[x];
      const c = x >= step ? previous[x - step] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + add) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const index = bits === 8 ? line[x] : (line[(x * bits) >> 3] >> (8 - bits - ((x * bits) & 7))) & ((1 << bits) - 1);
      if (palette) palette.copy(rgb, (y * width + x) * 3, index * 3, index * 3 + 3);
      else line.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3);
    }
    previous = line;
  }
  return { width, height, rgb };
}

// The PNG files `flicpack frames FILE` writes into `out` (emptied first), in order. Where
// the player stops, frames writes what it showed and says so (exit status 1): those count.
function framesOf(flicpack, file, out, extra = []) {
  fs.rmSync(out, { recursive: true, force: true });
  spawnSync(flicpack, ['frames', file, '-o', out, ...extra]);
  if (!fs.existsSync(out)) return [];
  return fs.readdirSync(out).filter((n) => n.endsWith('.png')).sort().map((n) => path.join(out, n));
}

module.exports = { chromiumPath, launchChromium, launchFirefox, until, dataOf, rgbOf, canvasPixels, readPng, framesOf };
