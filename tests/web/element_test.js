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
const { execFileSync, spawnSync } = require('node:child_process');
const support = require('./browser_support.js');

const flicpack = process.env.FLICPACK;
const packageDir = process.env.FLIC_PLAYER_PACKAGE;
const kDeadline = 20000;
let browser, dir, server, base, page;
const errors = [];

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
  browser = await support.launchChromium(dir);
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

const until = (predicate, arg) => support.until(page, predicate, arg, kDeadline);

const pixels = (id) => support.canvasPixels(page, id, { shadow: true });
const firstFrame = (name) => support.readPng(support.framesOf(flicpack, path.join(dir, name + '.flc'), path.join(dir, name + '-frames'))[0]);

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
  assert.deepStrictEqual(files, ['README.md', 'flic-player.js', 'flicrun-player.js', 'flicrun-player.wasm', 'package.json', 'player-glue.js']);
});
