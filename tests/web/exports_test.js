// What `flicpack gif` and `flicpack export` write (GIF, APNG, WebP), decoded by Chromium's
// own image decoder (WebCodecs ImageDecoder, which hands over each frame composited as a
// page shows it) and drawn as a page draws it: every frame opaque, the picture `flicpack
// frames` writes (in a GIF of true colour, each colour of it as one colour of the GIF's
// table, and near it: under 200 as a mean squared error, 25 dB), for as long as the player
// shows it, looping for ever; and with --transparent, the alpha of the PNG frames.
//   FLICPACK, WRITE_EXPORT_FIXTURES, FLICRUN_CHROMIUM (or chromium on PATH), NODE_PATH
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const support = require('./browser_support.js');

const flicpack = process.env.FLICPACK;
const kFrameMs = 50;  // every fixture's speed (write_export_fixtures.cpp)
const kFixtures = ['palettes', 'few-colours', 'truecolour'];
// A GIF's table holds 256 colours: the true-colour pictures are reduced to them.
const reducedInGif = (name) => name === 'truecolour';
let browser, page, dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-exports-'));
  execFileSync(process.env.WRITE_EXPORT_FIXTURES, [dir]);
  browser = await support.launchChromium(dir);
  page = await browser.newPage();
  // A page of its own (ImageDecoder wants a secure context, which a file is), and the
  // decoding in it: each frame drawn on a transparent canvas, read back, and only what
  // differs sent back.
  const blank = path.join(dir, 'decode.html');
  fs.writeFileSync(blank, '<!doctype html><title>decode</title>');
  await page.goto('file://' + blank);
  await page.evaluate(() => {
    window.decodeImage = async (b64, type) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const decoder = new ImageDecoder({ data, type, colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      await decoder.tracks.ready;
      await decoder.completed;
      const track = decoder.tracks.selectedTrack;
      const frames = [];
      for (let i = 0; i < track.frameCount; ++i) {
        const { image } = await decoder.decode({ frameIndex: i });
        const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
        const context = canvas.getContext('2d', { willReadFrequently: true });
        context.drawImage(image, 0, 0);
        frames.push({ width: canvas.width, height: canvas.height, durationMs: image.duration / 1000,
                      rgba: context.getImageData(0, 0, canvas.width, canvas.height).data });
        image.close();
      }
      decoder.close();
      return { frames, repetitions: track.repetitionCount, animated: track.animated };
    };
    window.expected = {};
    window.keep = async (key, b64) => {
      window.expected[key] = (await window.decodeImage(b64, 'image/png')).frames[0];
    };
    // Each frame against the picture expected of it: pixels not opaque, pixels whose
    // colour differs (the first of them, to say where). A GIF of more colours than its
    // table holds has each colour of the pictures as one colour of the table: then a colour
    // shown otherwise than before counts as differing, and the error is the mean squared.
    window.compare = async (b64, type, keys, reduced, withAlpha) => {
      const got = await window.decodeImage(b64, type);
      const shownAs = new Map();
      const frames = got.frames.map((f, i) => {
        const want = window.expected[keys[i]];
        let seeThrough = 0, differ = 0, first = -1, squared = 0;
        for (let p = 0; p < f.rgba.length; p += 4) {
          if (f.rgba[p + 3] !== 255) ++seeThrough;
          let same;
          if (!want || want.rgba.length !== f.rgba.length) {
            same = false;
          } else if (reduced) {
            const colour = want.rgba[p] << 16 | want.rgba[p + 1] << 8 | want.rgba[p + 2];
            const shown = f.rgba[p] << 16 | f.rgba[p + 1] << 8 | f.rgba[p + 2];
            if (!shownAs.has(colour)) shownAs.set(colour, shown);
            same = shownAs.get(colour) === shown;
            for (let c = 0; c < 3; ++c) squared += (f.rgba[p + c] - want.rgba[p + c]) ** 2;
          } else {
            same = f.rgba[p] === want.rgba[p] && f.rgba[p + 1] === want.rgba[p + 1] && f.rgba[p + 2] === want.rgba[p + 2];
            // With a transparent colour, alpha as well: a transparent pixel has no colour.
            if (withAlpha) same = f.rgba[p + 3] === want.rgba[p + 3] && (f.rgba[p + 3] === 0 || same);
          }
          if (!same) {
            if (first < 0) first = p / 4;
            ++differ;
          }
        }
        const at = first < 0 ? '' : `${first % f.width},${Math.floor(first / f.width)}`;
        return { width: f.width, height: f.height, durationMs: f.durationMs, seeThrough, differ, firstDiffering: at,
                 meanSquared: squared / (f.rgba.length / 4 * 3) };
      });
      return { frames, forEver: got.repetitions === Infinity, animated: got.animated };
    };
  });
});

after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// What a looping export holds: the pictures of one pass as `flicpack frames` writes them,
// those shown twice in a row as one frame of twice the time, and the ring frame left out
// where it only brings back the first picture (looping does that). Identical pictures are
// identical files.
const passes = {};
async function expectedRuns(name, extra = []) {
  const id = [name, ...extra].join(' ');
  if (passes[id]) return passes[id];
  const frames = path.join(dir, id.replace(/[^a-z0-9]+/gi, '-') + '-frames');
  execFileSync(flicpack, ['frames', path.join(dir, name + '.flc'), '-o', frames, '--crop', ...extra]);
  const files = fs.readdirSync(frames).filter((f) => f.endsWith('.png')).sort();
  const runs = [];
  for (const file of files) {
    const png = fs.readFileSync(path.join(frames, file));
    const last = runs[runs.length - 1];
    if (last && last.png.equals(png)) {
      ++last.frames;
    } else {
      runs.push({ key: id + '/' + file, png, frames: 1 });
      await page.evaluate((key, b64) => window.keep(key, b64), id + '/' + file, png.toString('base64'));
    }
  }
  const last = runs[runs.length - 1];
  if (runs.length > 1 && last.png.equals(runs[0].png) && --last.frames === 0) runs.pop();
  assert.ok(runs.length >= 4, `${name}: ${runs.length} different pictures`);
  passes[id] = runs;
  return runs;
}

// The exports of each fixture, as users write them: both commands, and an APNG into a pipe
// (flicpack's standard output, saved here).
const kWriters = [
  { label: 'gif', ext: '.gif', type: 'image/gif', args: (flc, out) => ['gif', flc, '-o', out] },
  { label: 'export .apng', ext: '.apng', type: 'image/png', args: (flc, out) => ['export', flc, '-o', out] },
  { label: 'export .webp', ext: '.webp', type: 'image/webp', args: (flc, out) => ['export', flc, '-o', out] },
  { label: 'export .gif', ext: '.gif', type: 'image/gif', args: (flc, out) => ['export', flc, '-o', out] },
  { label: 'export an APNG into a pipe', ext: '.apng', type: 'image/png', pipe: true,
    args: (flc) => ['export', flc, '--format', 'apng', '-o', '-'] },
];

for (const name of kFixtures) {
  for (const writer of kWriters) {
    test(`${name}: ${writer.label}`, async () => {
      const runs = await expectedRuns(name);
      const flc = path.join(dir, name + '.flc');
      const out = path.join(dir, `${name}-${writer.label.replace(/[^a-z]+/g, '-')}${writer.ext}`);
      const written = execFileSync(flicpack, writer.args(flc, out), { maxBuffer: 1 << 28 });
      if (writer.pipe) fs.writeFileSync(out, written);
      const reduced = writer.type === 'image/gif' && reducedInGif(name);
      const got = await page.evaluate((b64, type, keys, r) => window.compare(b64, type, keys, r),
                                      fs.readFileSync(out).toString('base64'), writer.type, runs.map((r) => r.key), reduced);
      assert.strictEqual(got.frames.length, runs.length, 'frames');
      assert.ok(got.animated, 'animated');
      assert.ok(got.forEver, 'loops for ever');
      got.frames.forEach((f, i) => {
        const where = `frame ${i} (${runs[i].key})`;
        assert.strictEqual(f.seeThrough, 0, `${where}: pixels not opaque`);
        assert.strictEqual(f.differ, 0, `${where}: pixels differ from the picture, the first at ${f.firstDiffering}`);
        assert.strictEqual(f.durationMs, runs[i].frames * kFrameMs, `${where}: ms`);
        if (reduced) assert.ok(f.meanSquared < 200, `${where}: a mean squared error of ${f.meanSquared}`);
      });
    });
  }
}

// A sprite's background made transparent (--transparent 5, the index; 00FF00, the colour,
// which its green eye of another index shows too): every format holds the alpha of the PNG
// frames, which a page shows its background through, and every other pixel exact.
for (const value of ['5', '00FF00']) {
  for (const writer of kWriters.filter((w) => !w.pipe)) {
    test(`sprite --transparent ${value}: ${writer.label}`, async () => {
      const extra = ['--transparent', value];
      const runs = await expectedRuns('sprite', extra);
      const flc = path.join(dir, 'sprite.flc');
      const out = path.join(dir, `sprite-${value}-${writer.label.replace(/[^a-z]+/g, '-')}${writer.ext}`);
      execFileSync(flicpack, [...writer.args(flc, out), ...extra]);
      const got = await page.evaluate((b64, type, keys) => window.compare(b64, type, keys, false, true),
                                      fs.readFileSync(out).toString('base64'), writer.type, runs.map((r) => r.key));
      assert.strictEqual(got.frames.length, runs.length, 'frames');
      got.frames.forEach((f, i) => {
        const where = `frame ${i} (${runs[i].key})`;
        assert.ok(f.seeThrough > 0, `${where}: nothing transparent`);
        assert.strictEqual(f.differ, 0, `${where}: pixels differ from the PNG frame, the first at ${f.firstDiffering}`);
        assert.strictEqual(f.durationMs, runs[i].frames * kFrameMs, `${where}: ms`);
      });
    });
  }
}
