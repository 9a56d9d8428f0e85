// The app (flicpack app) in Debian's chromium, headless: files opened through its file
// input play as `flicpack frames` shows them, step back and forth to the right frames, are
// described in `flicpack info`'s words, and download as flicpack writes them; bad files
// give flicpack's message and leave the page answering; and no request leaves the page.
// Every wait is for a state of the page, with a deadline.
//   FLICPACK, FLICRUN_APP, WRITE_WEB_FIXTURES, FLICRUN_SAMPLES (optional),
//   FLICRUN_CHROMIUM (or chromium on PATH), NODE_PATH
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const support = require('./browser_support.js');
const { readPng } = support;

const flicpack = process.env.FLICPACK;
const appFile = process.env.FLICRUN_APP;
const samples = process.env.FLICRUN_SAMPLES && fs.existsSync(process.env.FLICRUN_SAMPLES) ? process.env.FLICRUN_SAMPLES : '';
const kDeadline = 60000;
let browser, dir, page, requests = [], violations = [];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-app-'));
  execFileSync(process.env.WRITE_WEB_FIXTURES, [dir]);
  // FLICRUN_FIREFOX: the same tests in Debian's firefox-esr instead. Firefox now and then
  // never answers its first navigation on a busy machine: it is started once more then.
  for (let attempt = 1; ; ++attempt) {
    browser = process.env.FLICRUN_FIREFOX ? await support.launchFirefox(dir, process.env.FLICRUN_FIREFOX)
                                          : await support.launchChromium(dir);
    try {
      page = await browser.newPage();
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        // The page itself and what it makes in memory (its worker, its downloads) are no
        // requests that leave it.
        const url = request.url();
        if (!(url === 'file://' + appFile || url.startsWith('blob:') || url.startsWith('data:'))) requests.push(url);
        request.continue();
      });
      page.on('pageerror', (e) => violations.push('error: ' + e.message));
      page.on('console', (m) => { if (m.type() === 'error') violations.push('console: ' + m.text()); });
      await page.evaluateOnNewDocument(() => {
        document.addEventListener('securitypolicyviolation', (e) => {
          console.error('CSP: ' + e.violatedDirective + ' ' + e.blockedURI);
        });
      });
      await page.setViewport({ width: 1280, height: 900 });
      await page.goto('file://' + appFile);
      await until(() => document.documentElement.dataset.state === 'empty');
      break;
    } catch (e) {
      await browser.close().catch(() => {});
      if (!process.env.FLICRUN_FIREFOX || attempt === 2) throw e;
      requests = [];
      violations = [];
    }
  }
});

after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const data = () => support.dataOf(page);
const until = (predicate, arg) => support.until(page, predicate, arg, kDeadline);

// Opens files as a user would: through the file input, or (`how`) dropped on the page or
// pasted into it, as the browser hands such files over (a DataTransfer of File objects, in
// a drop or paste event; `names` are the names they come under, the files' own by default).
// Waits until the last is played whole (or, when `refused`, until the page has said why it
// is not opened). A drop or paste the page did not take (left to the browser, which would
// leave the page for the file) fails the test.
async function openFiles(paths, { refused = false, name: shownName = '', how = 'input', names = [] } = {}) {
  const before = await data();
  // Forgotten first, so that the wait is for this opening (the name may be open already).
  if (!refused) await page.evaluate(() => { delete document.documentElement.dataset.file; });
  if (how === 'input') {
    const input = await page.$('#open');
    await input.uploadFile(...paths);
  } else {
    const files = paths.map((p, i) => ({ name: names[i] || path.basename(p), b64: fs.readFileSync(p).toString('base64') }));
    const taken = await page.evaluate((list, kind) => {
      const transfer = new DataTransfer();
      for (const f of list) transfer.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
      const event = kind === 'drop'
        ? new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true })
        : new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    }, files, how);
    assert.ok(taken, how + ': the page did not take the files');
  }
  if (refused) {
    await until((n) => (Number(document.documentElement.dataset.refused) || 0) > n &&
                       document.documentElement.dataset.state !== 'opening', Number(before.refused) || 0);
  } else {
    const name = shownName || names[paths.length - 1] || path.basename(paths[paths.length - 1]);
    await until((n) => document.documentElement.dataset.file === n &&
                       document.documentElement.dataset.complete === 'yes', name);
  }
  return data();
}

// Pauses, then steps to frame `k` with the app's buttons, and waits until it is shown.
async function stepTo(k) {
  await page.evaluate(() => {
    if (document.documentElement.dataset.state === 'playing') document.getElementById('pause').click();
  });
  await until(() => document.documentElement.dataset.state === 'paused');
  for (;;) {
    const at = Number((await data()).frame);
    if (at === k) return;
    await page.click(at < k ? '#forward' : '#back');
    await until((f) => document.documentElement.dataset.frame !== f, String(at));
  }
}

const canvasPixels = () => support.canvasPixels(page);
const framesOf = (file, extra = []) =>
  support.framesOf(flicpack, file, path.join(dir, path.basename(file) + '-frames' + extra.join('')), extra);

function infoOf(file, json = false) {
  const r = spawnSync(flicpack, ['info', ...(json ? ['--json'] : []), path.basename(file)],
                      { cwd: path.dirname(file), encoding: 'utf8' });
  return { stdout: r.stdout, stderr: r.stderr };
}

// The animations the tests open: the project's own fixtures, and the real samples.
function animations() {
  const list = ['vga', 'vesa8', 'hicolour', 'truecolour', 'damaged'].map((n) => path.join(dir, n + '.flc'));
  if (samples) {
    for (const n of fs.readdirSync(samples).sort())
      if (/\.(fli|flc)$/i.test(n)) list.push(path.join(samples, n));
  }
  return list;
}

test('each animation plays as flicpack frames shows it, and says what flicpack info says', async () => {
  for (const file of animations()) {
    const name = path.basename(file);
    const expected = framesOf(file);
    const state = await openFiles([file]);
    assert.strictEqual(Number(state.rendered), expected.length, name + ': the frames of one pass');
    const shown = await page.evaluate(() => document.getElementById('info').textContent);
    assert.strictEqual(shown, infoOf(file).stdout, name + ': the info text');
    // The first, one in the middle, the last, and back to the second: each the same pixels.
    const picks = [...new Set([0, expected.length >> 1, expected.length - 1, Math.min(1, expected.length - 1)])];
    for (const k of picks) {
      await stepTo(k);
      const want = readPng(expected[k]);
      const got = await canvasPixels();
      assert.strictEqual(`${got.width}x${got.height}`, `${want.width}x${want.height}`, `${name} frame ${k}: size`);
      assert.ok(got.rgb.equals(want.rgb), `${name} frame ${k}: the pixels differ`);
    }
  }
  assert.deepStrictEqual(violations, []);
});

test('as written: the pictures the file defines, as flicpack frames --as-written gives them', async () => {
  const file = path.join(dir, 'damaged.flc');
  await openFiles([file]);
  const expected = framesOf(file, ['--as-written']);
  const player = framesOf(file);
  assert.notStrictEqual(expected.length, player.length, 'the fixture is one the player shows otherwise');
  await page.click('#as-written');
  await until((n) => document.documentElement.dataset.complete === 'yes' &&
                     Number(document.documentElement.dataset.rendered) === n, expected.length);
  for (const k of [expected.length - 1, 0]) {
    await stepTo(k);
    assert.ok((await canvasPixels()).rgb.equals(readPng(expected[k]).rgb), `frame ${k}`);
  }
  await page.click('#as-written');
  await until((n) => document.documentElement.dataset.complete === 'yes' &&
                     Number(document.documentElement.dataset.rendered) === n, player.length);
});

test('in the player: the player itself plays, with its options and keys', async () => {
  const file = path.join(dir, 'vga.flc');
  await openFiles([file]);
  const want = readPng(framesOf(file)[0]);
  await page.$eval('#player-options', (e) => { e.value = '/S100000'; });
  await page.click('#in-player');
  await until(() => document.documentElement.dataset.player === 'playing' &&
                    (Number(document.documentElement.dataset.playerPictures) || 0) >= 1);
  assert.ok((await canvasPixels()).rgb.equals(want.rgb), 'the player\'s first picture');
  // Its options: once through at full speed, and it ends as the player ends.
  await page.$eval('#player-options', (e) => { e.value = '/L1 /S0'; e.dispatchEvent(new Event('change')); });
  await until(() => document.documentElement.dataset.player === 'ended');
  assert.strictEqual((await data()).playerExit, '0');
  // Its keys, while its screen has the focus: Esc ends a play that loops.
  await page.$eval('#player-options', (e) => { e.value = ''; e.dispatchEvent(new Event('change')); });
  await until(() => document.documentElement.dataset.player === 'playing' &&
                    (Number(document.documentElement.dataset.playerPictures) || 0) >= 2);
  await page.focus('#screen');
  await page.keyboard.press('Escape');
  await until(() => document.documentElement.dataset.player === 'ended');
  assert.ok(await page.evaluate(() => !document.getElementById('text').hidden), 'the text screen at the end');
  await page.click('#in-player');
  await until(() => document.documentElement.dataset.player === 'off');
});

test('several files at once: each gets a tab, the last is shown', async () => {
  const files = [path.join(dir, 'vga.flc'), path.join(dir, 'bars.flc')];
  const state = await openFiles(files);
  assert.strictEqual(state.file, 'bars.flc');
  const tabs = await page.evaluate(() => Array.from(document.querySelectorAll('#files button'), (b) => b.textContent));
  assert.ok(tabs.filter((t) => t === 'vga.flc').length >= 1 && tabs.includes('bars.flc'), tabs.join(', '));
});

test('a drop of several files opens each, in the order dropped; the last is shown, as flicpack frames shows it', async () => {
  const files = [path.join(dir, 'vesa8.flc'), path.join(dir, 'vga.flc'), path.join(dir, 'bars.flc')];
  const tabsBefore = await page.$$eval('#files button', (b) => b.length);
  const state = await openFiles(files, { how: 'drop' });
  assert.strictEqual(state.file, 'bars.flc');
  const tabs = await page.$$eval('#files button', (b) => b.map((x) => x.textContent));
  assert.deepStrictEqual(tabs.slice(tabsBefore), ['vesa8.flc', 'vga.flc', 'bars.flc']);
  assert.strictEqual(await page.evaluate(() => document.getElementById('info').textContent),
                     infoOf(files[2]).stdout);
  const expected = framesOf(files[2]);
  assert.strictEqual(Number(state.rendered), expected.length);
  await stepTo(1);
  assert.ok((await canvasPixels()).rgb.equals(readPng(expected[1]).rgb), 'frame 1');
  // A drop with no file in it (text dragged from elsewhere) is taken and opens nothing.
  const kept = await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.setData('text/plain', 'bars.flc');
    const event = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.ok(kept, 'the browser was left to open the text');
  assert.strictEqual(await page.$$eval('#files button', (b) => b.length), tabsBefore + 3);
});

test('a pasted picture is encoded as flicpack encode encodes it, under the clipboard\'s name', async (t) => {
  // Firefox makes a paste event of a script's own without the files given it.
  const pastes = await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['x'], 'x.png'));
    const event = new ClipboardEvent('paste', { clipboardData: transfer });
    return Boolean(event.clipboardData && event.clipboardData.files.length);
  });
  if (!pastes) {
    t.skip('this browser makes no paste of files for a script');
    return;
  }
  // A picture of few colours (a frame of bars.flc), so that neither flicpack nor the app
  // reduces them.
  const picture = framesOf(path.join(dir, 'bars.flc'))[1];
  const native = path.join(dir, 'pasted-native.flc');
  const r = spawnSync(flicpack, ['encode', picture, '-o', native], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.doesNotMatch(r.stderr, /libimagequant/);
  // What a browser hands over for a screenshot pasted: a PNG called image.png.
  const state = await openFiles([picture], { how: 'paste', names: ['image.png'], name: 'image.flc' });
  assert.strictEqual(state.file, 'image.flc');
  const got = Buffer.from(await page.evaluate(() => window.flicrunApp.produce('flic')), 'base64');
  assert.ok(got.equals(fs.readFileSync(native)), `${got.length} bytes against flicpack encode's ${fs.statSync(native).size}`);
  await stepTo(0);
  assert.ok((await canvasPixels()).rgb.equals(readPng(picture).rgb), 'the picture as pasted');
});

test('a bad file dropped gives flicpack\'s message and keeps what was open, playing', async () => {
  const good = path.join(dir, 'vga.flc');
  await openFiles([good]);
  const tabs = await page.$$eval('#files button', (b) => b.length);
  const bad = path.join(dir, 'dropped.flc');
  // A flic cut off in its size field: nothing flicpack can describe.
  fs.writeFileSync(bad, fs.readFileSync(good).subarray(0, 3));
  const info = infoOf(bad);
  assert.strictEqual(info.stdout, '', 'the fixture is a file flicpack refuses');
  const state = await openFiles([bad], { how: 'drop', refused: true });
  assert.strictEqual(state.message, info.stderr.trim());
  assert.strictEqual(state.file, 'vga.flc');
  assert.ok(['playing', 'paused'].includes(state.state), state.state);
  assert.strictEqual(await page.$$eval('#files button', (b) => b.length), tabs, 'no tab for the bad file');
  assert.strictEqual(await page.evaluate(() => document.getElementById('info').textContent), infoOf(good).stdout);
  await stepTo(0);
  assert.ok((await canvasPixels()).rgb.equals(readPng(framesOf(good)[0]).rgb), 'vga.flc\'s first frame, still');
});

test('the screen is a whole multiple of the picture at the player\'s shape (320x200 at 4:3), pixelated, in both modes', async () => {
  const shownSize = () => page.evaluate(() => {
    const c = document.getElementById('picture');
    return { rendering: getComputedStyle(c).imageRendering, w: c.getBoundingClientRect().width,
             h: c.getBoundingClientRect().height, width: c.width, height: c.height };
  });
  // The file, whether 4:3 is asked for, whether the player itself plays, and the lines its
  // pictures are shown at for each of their widths.
  const cases = [
    ['vga.flc', true, false, 3 / 4], ['vga.flc', false, false, 200 / 320], ['vga.flc', true, true, 3 / 4],
    ['vesa8.flc', true, false, 480 / 640], ['hicolour.flc', true, true, 3 / 4],
  ];
  for (const [name, fourThree, inPlayer, shape] of cases) {
    const label = `${name}${fourThree ? ' at 4:3' : ''}${inPlayer ? ' in the player' : ''}`;
    await openFiles([path.join(dir, name)]);
    await page.$eval('#aspect', (e, on) => { if (e.checked !== on) e.click(); }, fourThree);
    if (inPlayer) {
      await page.$eval('#player-options', (e) => { e.value = '/S100000'; });
      await page.click('#in-player');
      // Counted afresh once this player plays.
      await until(() => document.documentElement.dataset.player === 'playing' &&
                        (Number(document.documentElement.dataset.playerPictures) || 0) >= 1);
    }
    const size = await shownSize();
    assert.strictEqual(size.rendering, 'pixelated', label);
    assert.ok(size.w >= size.width && size.w % size.width === 0, `${label}: width ${size.w} for ${size.width}`);
    assert.strictEqual(size.h, size.w * shape, `${label}: ${size.w}x${size.h}`);
    if (inPlayer) {
      await page.click('#in-player');
      await until(() => document.documentElement.dataset.player === 'off');
    }
  }
  await page.$eval('#aspect', (e) => { if (!e.checked) e.click(); });
});

test('a self-playing page and a self-playing program open as the animation they hold', async () => {
  const flc = path.join(dir, 'vga.flc');
  const page1 = path.join(dir, 'held.html');
  execFileSync(flicpack, ['make', '--html', flc, '-o', page1]);
  const program = path.join(dir, 'held');
  execFileSync(flicpack, ['make', flc, '-o', program]);
  const want = readPng(framesOf(flc)[0]);
  for (const file of [page1, program]) {
    await openFiles([file]);
    assert.strictEqual(await page.evaluate(() => document.getElementById('info').textContent), infoOf(file).stdout);
    await stepTo(0);
    assert.ok((await canvasPixels()).rgb.equals(want.rgb), path.basename(file) + ': the first frame');
  }
});

test('a GIF is decoded by the browser and encoded as flicpack encode encodes it', async (t) => {
  const gifs = samples ? fs.readdirSync(samples).filter((n) => /\.gif$/i.test(n)).sort() : [];
  if (!gifs.length) t.skip('no sample GIFs (FLICRUN_SAMPLES)');
  for (const n of gifs) {
    const gif = path.join(samples, n), flc = path.join(dir, n.replace(/\.gif$/i, '') + '.flc');
    const native = spawnSync(flicpack, ['encode', gif, '-o', flc], { encoding: 'utf8' });
    assert.strictEqual(native.status, 0, native.stderr);
    const state = await openFiles([gif], { name: path.basename(flc) });
    assert.strictEqual(state.file, path.basename(flc));
    if (/libimagequant/.test(native.stderr)) {
      // More than 256 colours: the app's own quantizer, which says so, and other bytes;
      // as many frames as flicpack's.
      assert.match(state.message, /by median cut \(the app has no libimagequant\)/, n);
      assert.strictEqual(Number(state.rendered), framesOf(flc).length, n + ': frames');
      continue;
    }
    const got = Buffer.from(await page.evaluate(() => window.flicrunApp.produce('flic')), 'base64');
    assert.ok(got.equals(fs.readFileSync(flc)), `${n}: ${got.length} bytes against flicpack encode's ${fs.statSync(flc).size}`);
    assert.strictEqual(Number(state.rendered), framesOf(flc).length, n + ': frames');
  }
});

test('bad files give flicpack\'s message, keep what was open, and the page still answers', async () => {
  await openFiles([path.join(dir, 'vga.flc')]);
  const bad = [path.join(dir, 'not-a-flic.txt')];
  fs.writeFileSync(bad[0], 'hello, this is no animation\n');
  if (samples && fs.existsSync(path.join(samples, 'bad'))) {
    for (const n of fs.readdirSync(path.join(samples, 'bad')).sort()) bad.push(path.join(samples, 'bad', n));
  }
  for (const file of bad) {
    const info = infoOf(file);
    if (info.stdout) {
      // flicpack describes it (a damaged flic): the app plays what the player shows.
      const state = await openFiles([file]);
      assert.strictEqual(await page.evaluate(() => document.getElementById('info').textContent), info.stdout,
                         path.basename(file));
      assert.strictEqual(Number(state.rendered), framesOf(file).length, path.basename(file) + ': frames');
    } else {
      const state = await openFiles([file], { refused: true });
      assert.strictEqual(state.message, info.stderr.trim(), path.basename(file) + ': the message');
    }
    // Still answering: the controls work on what is shown.
    await page.click('#pause');
    await until(() => ['playing', 'paused', 'empty'].includes(document.documentElement.dataset.state));
  }
  assert.deepStrictEqual(violations, []);
});

test('what flicpack would not take is refused unread (or undecoded), in flicpack\'s words; what was open stays', async () => {
  await openFiles([path.join(dir, 'vga.flc')]);
  const limits = path.join(dir, 'limits');
  fs.mkdirSync(limits, { recursive: true });
  // Larger than any flic or self-playing file can be, and than a page can: sparse files,
  // which take no room on the disk (and which the page must not read to refuse them).
  const huge = path.join(limits, 'huge.flc');
  fs.writeFileSync(huge, 'FLIC');
  fs.truncateSync(huge, 0xFFFFFFFF + 1);
  const hugePage = path.join(limits, 'huge.html');
  fs.writeFileSync(hugePage, '\n<!DOCTYPE html>');
  fs.truncateSync(hugePage, Math.floor((0xFFFFFFFF + 2) / 3) * 4 + 64 * 1024 * 1024 + 1);
  // A GIF whose screen (enlarged to hold its image, as flicpack and the browsers take it)
  // is more than the player shows, in 35 bytes; and one of more pictures than a flic holds.
  const image = (x, y) => [0x2c, x & 255, x >> 8, y & 255, y >> 8, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0];
  const gif = (w, h, images) => Buffer.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, w & 255, w >> 8, h & 255, h >> 8,
                                             0x80, 0, 0, 0, 0, 0, 255, 255, 255, ...images.flat(), 0x3b]);
  const wide = path.join(limits, 'wide.gif');
  fs.writeFileSync(wide, gif(16, 800, [image(1099, 0)]));
  const many = path.join(limits, 'many.gif');
  fs.writeFileSync(many, gif(16, 16, Array.from({ length: 65536 }, () => image(0, 0))));
  const cases = [[huge, 'info'], [hugePage, 'info'], [wide, 'encode'], [many, 'encode']];
  for (const [file, command] of cases) {
    const native = spawnSync(flicpack, command === 'info' ? ['info', path.basename(file)]
                                                          : ['encode', path.basename(file), '-o', path.join(dir, 'never.flc')],
                             { cwd: limits, encoding: 'utf8' });
    assert.notStrictEqual(native.status, 0, path.basename(file));
    const state = await openFiles([file], { refused: true });
    assert.strictEqual(state.message, native.stderr.trim(), path.basename(file));
    assert.strictEqual(state.file, 'vga.flc', path.basename(file) + ': what was open');
  }
  assert.ok(!fs.existsSync(path.join(dir, 'never.flc')));
  // What flicpack reads and the app's core cannot hold (it has 2 GiB of memory): refused
  // unread in the app's words (read, it would reach the core and run out of memory there).
  const large = path.join(limits, 'large.flc');
  fs.writeFileSync(large, 'FLIC');
  fs.truncateSync(large, 1024 * 1024 * 1024 + 1);
  const largePage = path.join(limits, 'large.html');
  fs.writeFileSync(largePage, '<!DOCTYPE html>');
  fs.truncateSync(largePage, 0xFFFFFFFF + 1);
  for (const file of [large, largePage]) {
    const state = await openFiles([file], { refused: true });
    assert.strictEqual(state.message, path.basename(file) + ': larger than 1073741824 bytes, the most the app reads ' +
                       '(its core has 2 GiB of memory and holds a file twice over); flicpack itself reads it');
    assert.strictEqual(state.file, 'vga.flc', path.basename(file) + ': what was open');
  }
});

test('downloads are the bytes flicpack writes', async () => {
  const flc = path.join(dir, 'vga.flc');
  await openFiles([flc]);
  const cases = [
    ['json', null, () => infoOf(flc, true).stdout],
    ['gif', 'out.gif', (o) => execFileSync(flicpack, ['gif', flc, '-o', o])],
    // The page's title is its file's name: the app names it after the animation.
    ['html', 'vga.html', (o) => execFileSync(flicpack, ['make', '--html', flc, '-o', o])],
    ['flic', null, () => fs.readFileSync(flc)],
  ];
  const targets = await page.evaluate(() => window.flicrunApp.targets());
  for (const t of ['linux-x86_64', 'linux-arm64', 'windows-x86_64']) {
    if (targets.includes(t)) cases.push([t, 'out-' + t, (o) => execFileSync(flicpack, ['make', '--target', t, flc, '-o', o])]);
  }
  assert.ok(targets.includes('linux-x86_64') && targets.includes('html'), targets.join(', '));
  for (const [kind, output, write] of cases) {
    let want;
    if (output) {
      const o = path.join(dir, 'native-' + kind, output);
      fs.mkdirSync(path.dirname(o), { recursive: true });
      write(o);
      want = fs.readFileSync(o);
    } else {
      want = Buffer.from(write());
    }
    const got = Buffer.from(await page.evaluate((k) => window.flicrunApp.produce(k), kind), 'base64');
    assert.ok(got.equals(want), `${kind}: ${got.length} bytes against flicpack's ${want.length}`);
  }
});

test('work that does not end is cancelled, or ended at the deadline, and the page goes on', async () => {
  await openFiles([path.join(dir, 'vga.flc')]);
  const cancelled = page.evaluate(() => window.flicrunApp.stall());
  await until(() => !document.getElementById('cancel').hidden);
  await page.click('#cancel');
  assert.strictEqual(await cancelled, 'cancelled');
  await until(() => document.getElementById('cancel').hidden);
  await page.evaluate(() => window.flicrunApp.setDeadline(300));
  assert.match(await page.evaluate(() => window.flicrunApp.stall()), /took longer than 0.3 seconds and was stopped/);
  await page.evaluate(() => window.flicrunApp.setDeadline(120000));
  // A fresh core: the file open before is handed to it again for a download.
  const gif = Buffer.from(await page.evaluate(() => window.flicrunApp.produce('gif')), 'base64');
  const o = path.join(dir, 'after-cancel.gif');
  execFileSync(flicpack, ['gif', path.join(dir, 'vga.flc'), '-o', o]);
  assert.ok(gif.equals(fs.readFileSync(o)));
  const state = await openFiles([path.join(dir, 'bars.flc')]);
  assert.ok(Number(state.rendered) > 0);
});

test('a crash of the core ends the work at once, in flicpack\'s words; a fresh core takes what comes, with what was open', async () => {
  const flc = path.join(dir, 'vga.flc');
  await openFiles([flc]);
  const o = path.join(dir, 'after-crash.gif');
  execFileSync(flicpack, ['gif', flc, '-o', o]);
  const want = fs.readFileSync(o);
  // A request left waiting on a worker that no longer answers fails here at this deadline.
  await page.evaluate(() => window.flicrunApp.setDeadline(20000));
  const cases = [
    ['memory', /^flicpack: out of memory$/],
    ['abort', /^flicpack: the app's core failed \(aborted\) and was started again$/],
    ['trap', /^flicpack: the app's core failed \(unreachable\) and was started again$/],
    ['uncaught', /^flicpack: the app's core failed \(.*the worker failed on purpose\) and was started again$/],
  ];
  for (const [how, words] of cases) {
    assert.match(await page.evaluate((h) => window.flicrunApp.crash(h), how), words, how);
    assert.ok(await page.evaluate(() => document.getElementById('cancel').hidden), how + ': the work ended');
    // The file open before is handed to the fresh core for the next request.
    const gif = Buffer.from(await page.evaluate(() => window.flicrunApp.produce('gif')), 'base64');
    assert.ok(gif.equals(want), how + ': the GIF after it');
    const state = await data();
    assert.strictEqual(state.file, 'vga.flc', how + ': what was open');
    assert.strictEqual(await page.evaluate(() => document.getElementById('info').textContent), infoOf(flc).stdout);
  }
  const bars = path.join(dir, 'bars.flc');
  const state = await openFiles([bars]);
  assert.strictEqual(Number(state.rendered), framesOf(bars).length, 'a file opened after the crashes');
  await page.evaluate(() => window.flicrunApp.setDeadline(120000));
});

test('the PNG frames in a ZIP are what flicpack frames writes', async () => {
  const file = path.join(dir, 'vesa8.flc');
  await openFiles([file]);
  const zip = Buffer.from(await page.evaluate(() => window.flicrunApp.produce('zip')), 'base64');
  const out = path.join(dir, 'zip-out');
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, 'frames.zip'), zip);
  // The archive as unzip reads it; each picture as flicpack's.
  const unzip = spawnSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])',
                                      path.join(out, 'frames.zip'), out], { encoding: 'utf8' });
  assert.strictEqual(unzip.status, 0, unzip.stderr);
  const want = framesOf(file);
  const got = fs.readdirSync(path.join(out, 'vesa8-frames')).sort();
  assert.deepStrictEqual(got, want.map((p) => path.basename(p)));
  for (let i = 0; i < want.length; ++i) {
    const a = readPng(path.join(out, 'vesa8-frames', got[i])), b = readPng(want[i]);
    assert.strictEqual(`${a.width}x${a.height}`, `${b.width}x${b.height}`);
    assert.ok(a.rgb.equals(b.rgb), got[i]);
  }
});

test('flicpack app writes the app; it refuses another kind of output and what is no app template', () => {
  const out = path.join(dir, 'again.html');
  execFileSync(flicpack, ['app', '-o', out]);
  assert.ok(fs.readFileSync(out).equals(fs.readFileSync(appFile)), 'the same app as the build\'s');
  const cases = [
    [['app', '-o', path.join(dir, 'app.gif')], /app\.gif/],
    [['app', '-o', path.join(dir, 'x.html'), '--app', path.join(dir, 'vga.flc')], /not the app's page template/],
    [['app', '-o', path.join(dir, 'y.html'), '--app', path.join(dir, 'none.html')], /none\.html/],
  ];
  for (const [args, message] of cases) {
    const r = spawnSync(flicpack, args, { encoding: 'utf8' });
    assert.notStrictEqual(r.status, 0, args.join(' '));
    assert.match(r.stderr, message);
    assert.ok(!fs.existsSync(args[2]), args[2] + ' was written');
  }
});

test('no request left the page, and its policy forbids connections', async () => {
  assert.deepStrictEqual(requests, []);
  const csp = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /connect-src 'none'/);
  assert.deepStrictEqual(violations, []);
});
