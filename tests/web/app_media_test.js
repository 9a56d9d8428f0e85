// The app's APNG, WebM and MP4 downloads, its several stills as one flic and its WebP input,
// and its progress bar, in Debian's chromium: each download decoded by Chromium itself
// (ImageDecoder for the APNG, a <video> element for the videos) against `flicpack frames`:
// exactly for the APNG, at 40 dB or more for the lossy videos. Every wait is for a state of
// the page, with a deadline.
//   FLICPACK, FLICRUN_APP, WRITE_WEB_FIXTURES, FLICRUN_CHROMIUM (or chromium on PATH), NODE_PATH
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const support = require('./browser_support.js');
const { rgbOf } = support;

const flicpack = process.env.FLICPACK;
const appFile = process.env.FLICRUN_APP;
const kDeadline = 60000;
let browser, dir, page, helper, violations = [];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-app-media-'));
  execFileSync(process.env.WRITE_WEB_FIXTURES, [dir]);
  browser = await support.launchChromium(dir, ['--autoplay-policy=no-user-gesture-required']);
  page = await browser.newPage();
  page.on('pageerror', (e) => violations.push('error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') violations.push('console: ' + m.text()); });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto('file://' + appFile);
  await until(() => document.documentElement.dataset.state === 'empty');
  // The decoding is done on a page of its own (the app's policy allows no media).
  fs.writeFileSync(path.join(dir, 'helper.html'), '<!DOCTYPE html><title>helper</title>');
  helper = await browser.newPage();
  await helper.goto('file://' + path.join(dir, 'helper.html'));
});

after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const data = () => support.dataOf(page);
const until = (predicate, arg) => support.until(page, predicate, arg, kDeadline);

async function openFiles(paths, name) {
  // Forgotten first, so that the wait is for this opening (the name may be open already).
  await page.evaluate(() => { delete document.documentElement.dataset.file; });
  const input = await page.$('#open');
  await input.uploadFile(...paths);
  await until((n) => document.documentElement.dataset.file === n &&
                     document.documentElement.dataset.complete === 'yes', name);
  return data();
}

const framesOf = (file) => support.framesOf(flicpack, file, path.join(dir, path.basename(file) + '-frames'));

const produce = (kind) => page.evaluate((k) => window.flicrunApp.produce(k), kind).then((b) => Buffer.from(b, 'base64'));

// Every picture of an image as Chromium decodes it, RGB.
async function decodeImage(bytes, type) {
  const frames = await helper.evaluate(async (b64, t) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const d = new ImageDecoder({ data: bytes, type: t, premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    await d.tracks.ready;
    await d.completed;
    const out = [];
    for (let i = 0; i < d.tracks.selectedTrack.frameCount; ++i) {
      const { image } = await d.decode({ frameIndex: i });
      const c = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      c.getContext('2d').drawImage(image, 0, 0);
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let k = 0; k < px.length; k += 0x8000) s += String.fromCharCode.apply(null, px.subarray(k, k + 0x8000));
      out.push({ width: c.width, height: c.height, rgba: btoa(s), duration: image.duration });
      image.close();
    }
    return out;
  }, bytes.toString('base64'), type);
  return frames.map((f) => ({ width: f.width, height: f.height, rgb: rgbOf(Buffer.from(f.rgba, 'base64')), duration: f.duration }));
}

// The pictures a <video> shows at the given times (seconds), RGB; and its duration.
async function videoFrames(bytes, type, times) {
  const r = await helper.evaluate(async (b64, t, at) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const v = document.createElement('video');
    v.muted = true;
    v.src = URL.createObjectURL(new Blob([bytes], { type: t }));
    await new Promise((ok, fail) => { v.onloadeddata = ok; v.onerror = () => fail(new Error('cannot play ' + t)); });
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d', { willReadFrequently: true });
    const out = [];
    for (const time of at) {
      await new Promise((ok) => { v.onseeked = ok; v.currentTime = time; });
      g.drawImage(v, 0, 0);
      const px = g.getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let k = 0; k < px.length; k += 0x8000) s += String.fromCharCode.apply(null, px.subarray(k, k + 0x8000));
      out.push(btoa(s));
    }
    return { width: c.width, height: c.height, duration: v.duration, frames: out };
  }, bytes.toString('base64'), type, times);
  return Object.assign(r, { bytes, frames: r.frames.map((f) => rgbOf(Buffer.from(f, 'base64'))) });
}

function halved(rgb, width, height) {
  const w = width >> 1, h = height >> 1, out = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      for (let c = 0; c < 3; ++c) {
        const at = (dy, dx) => rgb[((2 * y + dy) * width + 2 * x + dx) * 3 + c];
        out[(y * w + x) * 3 + c] = Math.round((at(0, 0) + at(0, 1) + at(1, 0) + at(1, 1)) / 4);
      }
    }
  }
  return out;
}

// Peak signal to noise of two RGB pictures, in dB (Infinity where they are the same).
function psnr(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; ++i) { const d = a[i] - b[i]; sum += d * d; }
  return sum === 0 ? Infinity : 10 * Math.log10(255 * 255 / (sum / a.length));
}

// The frames flicpack frames writes, RGB, as Chromium decodes those PNGs.
async function expectedFrames(file) {
  const out = [];
  for (const p of framesOf(file)) out.push((await decodeImage(fs.readFileSync(p), 'image/png'))[0]);
  return out;
}

test('the APNG is the frames of flicpack frames, exactly, with the player\'s delays', async () => {
  for (const n of ['vga', 'vesa8', 'hicolour', 'truecolour', 'bars']) {
    const file = path.join(dir, n + '.flc');
    await openFiles([file], n + '.flc');
    const want = await expectedFrames(file);
    const delays = await page.evaluate(() => window.flicrunApp.delays());
    const got = await decodeImage(await produce('apng'), 'image/apng');
    assert.strictEqual(got.length, want.length, n + ': frames');
    for (let k = 0; k < want.length; ++k) {
      assert.strictEqual(`${got[k].width}x${got[k].height}`, `${want[k].width}x${want[k].height}`, `${n} frame ${k}`);
      assert.ok(got[k].rgb.equals(want[k].rgb), `${n} frame ${k}: the pixels differ`);
      assert.strictEqual(got[k].duration, delays[k] * 1000, `${n} frame ${k}: its delay`);
    }
  }
  assert.deepStrictEqual(violations, []);
});

test('WebM and MP4 (VP9) through VideoEncoder: every frame at 40 dB or more, timed as played', async () => {
  for (const n of ['vga', 'truecolour', 'bars']) {
    const file = path.join(dir, n + '.flc');
    await openFiles([file], n + '.flc');
    const want = await expectedFrames(file);
    const delays = await page.evaluate(() => window.flicrunApp.delays());
    // The middle of each frame's time.
    const times = [];
    let at = 0;
    for (const d of delays) { times.push((at + d / 2) / 1000); at += d; }
    for (const [kind, type] of [['webm', 'video/webm'], ['mp4', 'video/mp4']]) {
      const why = await page.evaluate((k) => FlicrunDownloads.unsupported(k), kind);
      assert.strictEqual(why, '', kind + ': Debian\'s chromium has the encoder');
      const v = await videoFrames(await produce(kind), type, times);
      // Each pixel is 2x2 in the video; each block, averaged, against its pixel.
      assert.strictEqual(`${v.width}x${v.height}`, `${want[0].width * 2}x${want[0].height * 2}`, `${n}.${kind}: size`);
      assert.ok(Math.abs(v.duration - at / 1000) < 0.05, `${n}.${kind}: ${v.duration} s against ${at / 1000}`);
      for (let k = 0; k < want.length; ++k) {
        let db = psnr(halved(v.frames[k], v.width, v.height), want[k].rgb);
        // On a busy machine Chromium can paint a seeked <video> from the frame it showed
        // before; the same bytes seeked again from the start show what they hold.
        for (let again = 0; db < 40 && again < 4; ++again) {
          const w = await videoFrames(v.bytes, type, [times[k]]);
          db = psnr(halved(w.frames[0], w.width, w.height), want[k].rgb);
        }
        assert.ok(db >= 40, `${n}.${kind} frame ${k}: ${db.toFixed(1)} dB`);
      }
    }
  }
});

test('long work shows its percent and can be cancelled; the next download is whole', async () => {
  // 240 frames, 2 pictures in turn.
  const pics = framesOf(path.join(dir, 'bars.flc'));
  const folder = path.join(dir, 'long');
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 240; ++i) fs.copyFileSync(pics[i % 2], path.join(folder, 'f' + i + '.png'));
  const long = path.join(dir, 'long.flc');
  execFileSync(flicpack, ['encode', folder, '-o', long]);
  await openFiles([long], 'long.flc');
  // The first progress the page shows is recorded and answered with a click on cancel, in
  // the page, so that the work is still running whatever the machine's speed.
  await page.evaluate(() => {
    window.flicrunSeen = [];
    const root = document.documentElement;
    delete root.dataset.progress;
    const watch = new MutationObserver(() => {
      if (!(Number(root.dataset.progress) > 0)) return;
      watch.disconnect();
      window.flicrunSeen.push({ progress: root.dataset.progress, barHidden: document.getElementById('progress').hidden,
                                percent: document.getElementById('percent').textContent,
                                cancelHidden: document.getElementById('cancel').hidden });
      document.getElementById('cancel').click();
    });
    watch.observe(root, { attributes: true, attributeFilter: ['data-progress'] });
  });
  const cancelled = await page.evaluate(() => window.flicrunApp.produce('webm').then(() => 'done', (e) => e.message));
  assert.match(cancelled, /cancel/);
  const seen = await page.evaluate(() => window.flicrunSeen);
  assert.strictEqual(seen.length, 1);
  assert.ok(Number(seen[0].progress) < 1, 'cancelled before the end: ' + seen[0].progress);
  assert.strictEqual(seen[0].barHidden, false);
  assert.strictEqual(seen[0].cancelHidden, false);
  assert.match(seen[0].percent, /^\d+ %$/);
  await until(() => document.getElementById('progress').hidden);
  const whole = await produce('apng');
  assert.strictEqual((await decodeImage(whole, 'image/apng')).length, framesOf(long).length);
  assert.strictEqual((await data()).progress, '1.000');
});

// A PNG of horizontal bands of the given colours (#rrggbb), drawn by Chromium.
async function bandsPng(colours, width, height) {
  const b64 = await helper.evaluate(async (cs, w, h) => {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    cs.forEach((col, i) => { g.fillStyle = col; g.fillRect(0, Math.floor(i * h / cs.length), w, h); });
    const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, colours, width, height);
  return Buffer.from(b64, 'base64');
}

test('several stills at once are one flic, in natural order, as flicpack encode writes it', async () => {
  // Few colours in all, so that neither flicpack nor the app reduces them (the app's median
  // cut is not flicpack's libimagequant), and each picture its own, so that order shows.
  const stills = path.join(dir, 'stills');
  fs.mkdirSync(stills, { recursive: true });
  // frame3 is frame1 again, byte for byte: a picture of its own all the same.
  const names = ['frame1.png', 'frame2.png', 'frame3.png', 'frame10.png'];
  const bands = [['#ff0000', '#00ff00'], ['#0000ff', '#ffff00', '#ffffff'], ['#ff0000', '#00ff00'], ['#804020', '#000000']];
  for (let i = 0; i < names.length; ++i) fs.writeFileSync(path.join(stills, names[i]), await bandsPng(bands[i], 64, 48));
  const native = path.join(dir, 'native-stills.flc');
  execFileSync(flicpack, ['encode', ...names.map((n) => path.join(stills, n)), '-o', native]);
  // Given out of order: the app puts them in natural order.
  await openFiles(['frame10.png', 'frame3.png', 'frame1.png', 'frame2.png'].map((n) => path.join(stills, n)), 'frame1.flc');
  assert.ok((await produce('flic')).equals(fs.readFileSync(native)), 'the flic flicpack encode writes');
});

test('WebP is decoded by the browser: one alone and with other stills', async () => {
  // Few colours in all, so that the flic keeps them exactly (none is reduced), and each
  // of them one that the VGA's 6-bit colours show exactly (0 and 255 only).
  const pics = [null];
  for (const bands of [['#ff0000', '#00ff00'], ['#0000ff', '#ffff00', '#ffffff'], ['#ff00ff', '#000000', '#00ffff']])
    pics.push(await bandsPng(bands, 320, 200));  // the whole VGA screen
  const webp = [];
  for (const k of [1, 2]) {
    const b64 = await helper.evaluate(async (png) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))]));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      c.getContext('2d').drawImage(bitmap, 0, 0);
      const blob = await c.convertToBlob({ type: 'image/webp', quality: 1 });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    }, pics[k].toString('base64'));
    const p = path.join(dir, 'still' + k + '.webp');
    fs.writeFileSync(p, Buffer.from(b64, 'base64'));
    webp.push(p);
  }
  const decoded = (await decodeImage(fs.readFileSync(webp[0]), 'image/webp'))[0];
  await openFiles([webp[0]], 'still1.flc');
  assert.ok((await support.canvasPixels(page)).rgb.equals(decoded.rgb), 'the WebP as the browser decodes it');
  // Two WebPs and a PNG: three frames of one flic.
  fs.writeFileSync(path.join(dir, 'still3.png'), pics[3]);
  const state = await openFiles([path.join(dir, 'still3.png'), ...webp], 'still1.flc');
  assert.match(state.message, /^still1\.flc: 3 frames, /);
  // The first pass as the player shows it: the three, and the first again (the loop).
  assert.strictEqual(state.rendered, '4');
  const frames = await decodeImage(await produce('apng'), 'image/apng');
  assert.ok(frames[0].rgb.equals(decoded.rgb), 'still1.webp first');
  assert.ok(frames[2].rgb.equals((await decodeImage(pics[3], 'image/png'))[0].rgb), 'still3.png last');
  assert.ok(frames[3].rgb.equals(frames[0].rgb), 'and the first again');
});
