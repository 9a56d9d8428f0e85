// The <flic-player> element (web/, as its npm package is put together in the build) in
// Debian's chromium: three players on one page, each showing what flicpack frames shows,
// sized by CSS with whole-multiple scaling, keys only for the focused one, the events for
// the end of play and for a file that cannot be fetched; and `npm pack` makes the package.
// Served over HTTP from this process (browsers load modules only so). Every wait is for a
// state of the page, with a deadline.
//   FLICPACK, FLIC_PLAYER_PACKAGE, WRITE_WEB_FIXTURES, NPM, FLICRUN_CHROMIUM, NODE_PATH
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync, spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const flicpack = process.env.FLICPACK;
const packageDir = process.env.FLIC_PLAYER_PACKAGE;
const kDeadline = 20000;
let browser, dir, server, base, page;
const errors = [];

// An 8-bit PNG as flicpack writes it (RGB, RGBA or a palette of 8 bits), to R, G, B bytes.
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
    } else if (type === 'PLTE') palette = Buffer.from(body);
    else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = Math.ceil(width * channels * bits / 8), step = Math.max(1, channels * bits / 8);
  const rgb = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= step ? line[x - step] : 0, b = previous[x], c = x >= step ? previous[x - step] : 0;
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

const kTypes = { '.js': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html' };

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-element-'));
  execFileSync(process.env.WRITE_WEB_FIXTURES, [dir]);
  fs.writeFileSync(path.join(dir, 'index.html'), `<!DOCTYPE html>
<meta charset="utf-8">
<script type="module" src="/package/flic-player.js"></script>
<flic-player id="a" src="vga.flc" options="/S100000" style="width: 700px; height: 500px"></flic-player>
<flic-player id="b" src="vesa8.flc" options="/S100000" style="width: 700px; height: 500px"></flic-player>
<flic-player id="c" src="bars.flc" options="/L1 /S0"></flic-player>
<flic-player id="d" src="missing.flc"></flic-player>
<flic-player id="e" src="bars.flc"></flic-player>
<script>
  window.events = [];
  for (const id of ['a', 'b', 'c', 'd', 'e']) {
    const e = document.getElementById(id);
    e.addEventListener('ended', (ev) => events.push(id + ' ended ' + ev.detail.exitCode));
    e.addEventListener('error', (ev) => events.push(id + ' error ' + ev.detail.message));
  }
</script>`);
  server = http.createServer((request, response) => {
    const url = decodeURIComponent(request.url.split('?')[0]);
    const file = url.startsWith('/package/') ? path.join(packageDir, url.slice(9))
                                             : path.join(dir, url === '/' ? 'index.html' : url.slice(1));
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = 'http://127.0.0.1:' + server.address().port + '/';
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-background-timer-throttling',
                '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: process.env.FLICRUN_CHROMIUM, headless: true, args,
                                     userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')) });
  page = await browser.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.setViewport({ width: 1500, height: 1100 });
  await page.goto(base);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const until = (predicate, arg) => page.waitForFunction(predicate, { timeout: kDeadline, polling: 20 }, arg);

async function pixels(id) {
  const { width, height, rgba } = await page.evaluate((i) => {
    const c = document.getElementById(i).shadowRoot.querySelector('canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let k = 0; k < d.length; k += 0x8000) s += String.fromCharCode.apply(null, d.subarray(k, k + 0x8000));
    return { width: c.width, height: c.height, rgba: btoa(s) };
  }, id);
  const bytes = Buffer.from(rgba, 'base64'), rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) bytes.copy(rgb, i * 3, i * 4, i * 4 + 3);
  return { width, height, rgb };
}

function firstFrame(name) {
  const out = path.join(dir, name + '-frames');
  execFileSync(flicpack, ['frames', path.join(dir, name + '.flc'), '-o', out]);
  return readPng(path.join(out, '00000.png'));
}

test('three players on one page, each showing what flicpack frames shows, scaled by whole multiples', async () => {
  for (const [id, name] of [['a', 'vga'], ['b', 'vesa8']]) {
    await until((i) => (Number(document.getElementById(i).dataset.pictures) || 0) >= 1, id);
    const want = firstFrame(name), got = await pixels(id);
    assert.strictEqual(`${got.width}x${got.height}`, `${want.width}x${want.height}`, id);
    assert.ok(got.rgb.equals(want.rgb), id + ': the pixels differ');
  }
  const sizes = await page.evaluate(() => ['a', 'b'].map((i) => {
    const r = document.getElementById(i).shadowRoot.querySelector('canvas').getBoundingClientRect();
    return [r.width, r.height];
  }));
  // 700x500: 320x200 at 4:3 twice (640x480); 640x480 once.
  assert.deepStrictEqual(sizes, [[640, 480], [640, 480]]);
  await until(() => window.events.some((e) => e.startsWith('c ended')));
  const events = await page.evaluate(() => window.events);
  assert.ok(events.includes('c ended 0'), events.join('; '));
  assert.ok(events.some((e) => /^d error missing\.flc: 404/.test(e)), events.join('; '));
  assert.deepStrictEqual(errors, []);
});

test('keys reach only the focused player: Esc ends that one', async () => {
  await until(() => (Number(document.getElementById('e').dataset.pictures) || 0) >= 2);
  await page.focus('#e');
  await page.keyboard.press('Escape');
  await until(() => window.events.some((e) => e.startsWith('e ended')));
  const states = await page.evaluate(() => ['a', 'b', 'e'].map((i) => document.getElementById(i).state));
  assert.deepStrictEqual(states, ['playing', 'playing', 'ended']);
});

test('npm pack makes the package with the element and the player', () => {
  const r = spawnSync(process.env.NPM, ['pack', '--dry-run', '--json'], { cwd: packageDir, encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  const files = JSON.parse(r.stdout)[0].files.map((f) => f.path).sort();
  assert.deepStrictEqual(files, ['README.md', 'flic-player.js', 'flicrun-player.js', 'flicrun-player.wasm', 'package.json']);
});
