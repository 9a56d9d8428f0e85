// The app (flicpack app) measured in headless chromium: the time from opening it to the
// first frame of a 320x200 flic dropped on it as soon as it takes a drop (and to its core
// ready); playing a 1024x768
// 8-bit flic of 14 ms a frame (the worker's pass through it, then the page's play) against
// the flic's own rate; encoding a 100-frame GIF in the page against native `flicpack
// encode`; and the app's size, part by part. Prints one JSON object; scripts/bench puts it
// in the table.
//   node web_app_bench.js FLICPACK APP FIXTURES_DIR ANIMATIONS_DIR [REPS]
// FIXTURES_DIR holds tests/web/write_web_fixtures' animations, ANIMATIONS_DIR
// bench/write_animations' self-playing files. NODE_PATH finds puppeteer-core;
// FLICRUN_CHROMIUM names the browser (default: chromium on PATH).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const [flicpack, app, fixtures, animations, repsText] = process.argv.slice(2).map((a, i) => (i < 4 ? path.resolve(a) : a));
const reps = Number(repsText || 3);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-app-bench-'));
const chromium = process.env.FLICRUN_CHROMIUM || (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium')).find((p) => fs.existsSync(p)) || '/usr/bin/chromium';
const result = {};
const note = (text) => process.stderr.write('web app bench: ' + text + '\n');
const run = (args) => execFileSync(flicpack, args, { stdio: ['ignore', 'ignore', 'pipe'] });

// ---- the app's size, part by part --------------------------------------------------------
// Each block of the page as stored (base64 for the binary ones) and as the bytes it holds.
function sizeOfParts(html) {
  const parts = {};
  const blocks = /<script type="application\/octet-stream"([^>]*)>([^<]*)<\/script>/g;
  let m, blockBytes = 0;
  while ((m = blocks.exec(html))) {
    const target = /data-target="([^"]+)"/.exec(m[1]), id = /id="([^"]+)"/.exec(m[1]);
    const name = target ? 'player ' + target[1] : { 'flicrun-core': 'core (its JavaScript and the worker)',
                                                     'flicrun-core-wasm': 'core (WebAssembly)',
                                                     'flicrun-player-wasm': 'web player (WebAssembly)' }[id && id[1]] || (id ? id[1] : 'block');
    parts[name] = { stored: m[0].length, bytes: Buffer.from(m[2], 'base64').length };
    blockBytes += m[0].length;
  }
  const script = /<script>([\s\S]*)<\/script>\s*<\/body>/.exec(html);
  if (script) parts['page script (web player, glue, muxers, downloads, app)'] = { stored: script[1].length, bytes: script[1].length };
  const style = /<style>([\s\S]*?)<\/style>/.exec(html);
  if (style) parts.style = { stored: style[1].length, bytes: style[1].length };
  const counted = blockBytes + (script ? script[1].length : 0) + (style ? style[1].length : 0);
  parts['markup and policy'] = { stored: html.length - counted, bytes: html.length - counted };
  return { total: html.length, parts };
}

// What the page does before its script: every picture put on a canvas is timed, and the
// files given (base64) are dropped on the page the moment it takes them (`dropAt`
// 'starting': its script has run, its core may still be starting) or once its core is
// ready ('empty'); the times of the drop, of the frames, of the core
// ready and of the states reached are kept.
function prepare(page, files, dropAt) {
  return page.evaluateOnNewDocument((list, when) => {
    window.__shown = [];
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function () {
      window.__shown.push(performance.now());
      return put.apply(this, arguments);
    };
    window.__at = {};
    // The document, not its root element: this runs before the root is parsed.
    new MutationObserver(() => {
      const d = document.documentElement.dataset;
      if (d.state === 'empty' && !window.__at.ready) window.__at.ready = performance.now();
      // The page takes drops once its script has run, before its core is ready ('starting').
      if (d.state && (when === 'starting' || d.state === when) && !window.__at.drop) {
        const transfer = new DataTransfer();
        for (const f of list) transfer.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
        window.__at.drop = performance.now();
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
      if (d.file && !window.__at['file ' + d.file]) window.__at['file ' + d.file] = performance.now();
      if (d.complete === 'yes' && window.__at.drop && !window.__at.complete) window.__at.complete = performance.now();
      if (d.encodedMs && !window.__at.encoded) window.__at.encoded = performance.now();
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-state', 'data-file', 'data-complete', 'data-encoded-ms'] });
  }, files.map((p) => ({ name: path.basename(p), b64: fs.readFileSync(p).toString('base64') })), dropAt);
}

(async () => {
  const html = fs.readFileSync(app, 'utf8');
  result.size = sizeOfParts(html);

  // The animations: the fixtures' 320x200 flic; 1024x768 at 8 bits, 14 ms a frame, made by
  // flicpack encode of the pictures of the benchmarks' 8-bit 1024x768 animation; and a
  // GIF of 100 frames of 320x200 (256 colours, so that the page and flicpack both keep
  // them exactly) of the benchmarks' 8-bit 320x200 animation.
  const vga = path.join(fixtures, 'vga.flc');
  const frames1024 = path.join(work, 'frames1024');
  run(['frames', path.join(animations, '8bit_1024x768'), '-o', frames1024]);
  const big = path.join(work, 'play1024.flc');
  run(['encode', frames1024, '--delay', '14', '-o', big]);
  const gif = path.join(work, 'gif100.gif');
  run(['gif', path.join(animations, '8bit_320x200'), '--passes', '7', '--frames', '0-99', '--speed', '40', '-o', gif]);

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                           userDataDir: fs.mkdtempSync(path.join(work, 'profile-')) });
  const until = (page, f, arg, timeout = Number(process.env.BENCH_TIMEOUT_MS || 120000)) => page.waitForFunction(f, { timeout, polling: 10 }, arg);
  const open = async (files, dropAt = 'empty') => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1600, height: 1200 });
    await prepare(page, files, dropAt);
    await page.goto('file://' + app);
    return page;
  };

  // ---- opening to the first frame ----------------------------------------------------------
  note('first frame');
  result.ready_ms = [];
  result.first_frame_ms = [];
  result.drop_to_first_frame_ms = [];
  for (let i = 0; i < Math.max(reps, 5); ++i) {
    const page = await open([vga], 'starting');
    await until(page, () => window.__shown.length >= 1);
    const t = await page.evaluate(() => ({ ready: window.__at.ready, drop: window.__at.drop, first: window.__shown[0] }));
    result.ready_ms.push(t.ready);
    result.first_frame_ms.push(t.first);
    result.drop_to_first_frame_ms.push(t.first - t.drop);
    await page.close();
  }

  // ---- 1024x768 at 8 bits, against its own rate --------------------------------------------
  note('1024x768');
  const rate = 1000 / 14;
  result.play_1024x768 = { flic_fps: rate, frames: 0, render_fps: [], shown_fps: [] };
  for (let i = 0; i < reps; ++i) {
    const page = await open([big]);
    await until(page, () => window.__at.complete);
    const pass = await page.evaluate(() => ({ time: window.__at.complete - window.__at.drop,
                                               frames: Number(document.documentElement.dataset.rendered) }));
    result.play_1024x768.frames = pass.frames;
    // The worker's pass: frames rendered (and sent to the page) a second.
    result.play_1024x768.render_fps.push(pass.frames / (pass.time / 1000));
    // The page's play once the pass is in: 140 frames (two seconds at its rate), from the
    // frame after the pass ended.
    const start = await page.evaluate(() => window.__shown.length);
    await until(page, (n) => window.__shown.length >= n + 141, start);
    const shown = await page.evaluate((n) => window.__shown.slice(n, n + 141), start);
    result.play_1024x768.shown_fps.push(140 / ((shown[140] - shown[0]) / 1000));
    await page.close();
  }

  // ---- a 100-frame GIF encoded in the page, against flicpack encode ------------------------
  note('GIF encoding');
  // In the page: from the drop to the flic written (the file handed to the core, which
  // finds it a GIF; decoded by the browser; encoded by the core), of which the decoding and
  // encoding alone; and to the flic open (described by the core), before its pass is played.
  result.gif_100 = { page_ms: [], page_decode_encode_ms: [], page_to_open_ms: [], native_ms: [] };
  for (let i = 0; i < reps; ++i) {
    const out = path.join(work, 'native.flc');
    const t0 = process.hrtime.bigint();
    const r = spawnSync(flicpack, ['encode', gif, '-o', out], { encoding: 'utf8' });
    result.gif_100.native_ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (r.status !== 0) throw new Error('flicpack encode: ' + r.stderr);
    const page = await open([gif]);
    await until(page, () => window.__at['file gif100.flc']);
    const t = await page.evaluate(() => ({ drop: window.__at.drop, encoded: window.__at.encoded, open: window.__at['file gif100.flc'],
                                           alone: Number(document.documentElement.dataset.encodedMs) }));
    result.gif_100.page_ms.push(t.encoded - t.drop);
    result.gif_100.page_decode_encode_ms.push(t.alone);
    result.gif_100.page_to_open_ms.push(t.open - t.drop);
    await page.close();
  }

  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  process.stdout.write(JSON.stringify(result) + '\n');
})().catch((e) => {
  console.error(e);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
});
