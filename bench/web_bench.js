// The self-playing page measured in headless chromium: the page's own size, decoding with
// /S0 against the native player, the time to the first frame, release jitter and CPU while
// waiting. Prints one JSON object; scripts/bench puts it in the table.
//   node web_bench.js FLICPACK ANIMATIONS_DIR FIXTURES_DIR [REPS]
// ANIMATIONS_DIR holds bench/write_animations' self-playing files (sizes.txt lists them),
// FIXTURES_DIR tests/web/write_web_fixtures' animations. NODE_PATH finds puppeteer-core;
// FLICRUN_CHROMIUM names the browser (default: chromium on PATH). FLICRUN_WEB_SYNC_PAGE
// names the page template of the player that never yields, for the cost of suspending.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const [flicpack, animations, fixtures, repsText] = process.argv.slice(2);
const reps = Number(repsText || 3);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'flicrun-web-bench-'));
const chromium = process.env.FLICRUN_CHROMIUM || (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium')).find((p) => fs.existsSync(p)) || '/usr/bin/chromium';
const result = {};
const note = (text) => process.stderr.write('web bench: ' + text + '\n');

function makePage(input, name, extra = []) {
  const out = path.join(work, name + '.html');
  execFileSync(flicpack, ['make', '--html', input, '-o', out, ...extra], { stdio: ['ignore', 'ignore', 'ignore'] });
  return out;
}

function timerOf(text) {
  const m = /timer=(-?\d+)/.exec(text);
  return m ? Number(m[1]) : NaN;
}

// CPU seconds (user + system) of a process and all its descendants.
function treeCpuSeconds(pid) {
  const tick = 100;
  const cpu = {};
  const children = {};
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      cpu[entry] = (Number(fields[11]) + Number(fields[12])) / tick;
      (children[ppid] = children[ppid] || []).push(Number(entry));
    } catch (e) { /* gone */ }
  }
  const walk = (p) => (cpu[p] || 0) + (children[p] || []).reduce((total, c) => total + walk(c), 0);
  return walk(pid);
}

// A reader of the seconds the page's renderer has spent running tasks so far.
async function taskSecondsOf(page) {
  const cdp = await page.target().createCDPSession();
  await cdp.send('Performance.enable');
  return async () => (await cdp.send('Performance.getMetrics')).metrics.find((x) => x.name === 'TaskDuration').value;
}

(async () => {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                           userDataDir: fs.mkdtempSync(path.join(work, 'profile-')) });
  const open = async (file, fragment, hook = false) => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1024 });
    if (hook) {
      await page.evaluateOnNewDocument(() => {
        window.__shown = [];
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function () {
          window.__shown.push(performance.now());
          return put.apply(this, arguments);
        };
      });
    }
    await page.goto('file://' + file + fragment);
    return page;
  };
  const until = (page, f, arg, timeout = 120000) => page.waitForFunction(f, { timeout, polling: 50 }, arg);
  const ended = (page) => until(page, () => document.documentElement.dataset.state === 'ended');
  const text = (page) => page.evaluate(() => document.getElementById('text').textContent);

  // ---- the page's own size --------------------------------------------------------------
  const small = makePage(path.join(fixtures, 'vga.flc'), 'size');
  const html = fs.readFileSync(small, 'utf8');
  const data = /id="flicrun-animation">([^<]*)</.exec(html)[1];
  result.overhead_bytes = [html.length - data.length];

  // ---- decoding with /S0, against the native player -------------------------------------
  note('decoding');
  result.decode = {};
  const names = fs.readFileSync(path.join(animations, 'sizes.txt'), 'utf8').trim().split('\n').map((l) => l.split(' ')[0]);
  const syncTemplate = process.env.FLICRUN_WEB_SYNC_PAGE;
  for (const name of names) {
    const file = path.join(animations, name);
    const pageFile = makePage(file, name);
    const syncFile = syncTemplate && fs.existsSync(syncTemplate) ? makePage(file, name + '-sync', ['--player', syncTemplate]) : null;
    // Passes for about a second of the native player's decoding: the speed kept up, not
    // the page's start (nor the browser's first, quicker compilation of the player).
    const native = (passes) => timerOf(execFileSync(file, ['/S0', '/L' + passes, '/T'], { env: Object.assign({}, process.env, { DISPLAY: '', WAYLAND_DISPLAY: '' }) }).toString());
    const kPasses = Math.min(100000, Math.max(100, Math.round(100 * 1000 / Math.max(1, native(100)))));
    const entry = { passes: kPasses, native_ms: [], page_ms: [], sync_ms: [] };
    for (let i = 0; i < reps; ++i) {
      entry.native_ms.push(native(kPasses));
      let page = await open(pageFile, '#/S0/L' + kPasses + '/T');
      await ended(page);
      entry.page_ms.push(timerOf(await text(page)));
      await page.close();
      if (syncFile) {
        page = await open(syncFile, '#/S0/L' + kPasses + '/T');
        await ended(page);
        entry.sync_ms.push(timerOf(await text(page)));
        await page.close();
      }
    }
    result.decode[name] = entry;
  }

  // ---- the first frame ------------------------------------------------------------------
  note('first frame');
  const vga = makePage(path.join(fixtures, 'vga.flc'), 'first');
  result.first_frame_ms = [];
  for (let i = 0; i < Math.max(reps, 5); ++i) {
    const page = await open(vga, '#/S100000', true);
    await until(page, () => window.__shown.length >= 1);
    result.first_frame_ms.push(await page.evaluate(() => window.__shown[0]));
    await page.close();
  }

  // ---- release jitter at 40 ms a frame, and CPU ------------------------------------------
  note('jitter');
  const bars = makePage(path.join(fixtures, 'bars.flc'), 'bars');
  result.jitter_p99_ms = [];
  result.jitter_p50_ms = [];
  result.cpu_playing_pct = [];
  for (let i = 0; i < reps; ++i) {
    const page = await open(bars, '', true);
    await until(page, () => window.__shown.length >= 5);
    const metric = await taskSecondsOf(page);
    const t0 = Date.now(), task0 = await metric();
    const start = await page.evaluate(() => window.__shown.length);
    await until(page, (n) => window.__shown.length >= n + 200, start);
    const task1 = await metric(), t1 = Date.now();
    const shown = await page.evaluate((n) => window.__shown.slice(n), start);
    const deviations = [];
    for (let k = 1; k < shown.length; ++k) deviations.push(Math.abs(shown[k] - shown[k - 1] - 40));
    deviations.sort((a, b) => a - b);
    result.jitter_p99_ms.push(deviations[Math.floor(deviations.length * 0.99)]);
    result.jitter_p50_ms.push(deviations[Math.floor(deviations.length * 0.5)]);
    result.cpu_playing_pct.push(100 * (task1 - task0) / ((t1 - t0) / 1000));
    await page.close();
  }

  note('waiting');
  result.cpu_waiting_pct = [];
  result.cpu_waiting_browser_pct = [];
  for (let i = 0; i < reps; ++i) {
    const page = await open(vga, '#/S100000', true);
    await until(page, () => window.__shown.length >= 1);
    const metric = await taskSecondsOf(page);
    const pid = browser.process().pid;
    const t0 = Date.now(), task0 = await metric(), tree0 = treeCpuSeconds(pid);
    await new Promise((r) => setTimeout(r, 3000));
    const task1 = await metric(), tree1 = treeCpuSeconds(pid), t1 = Date.now();
    result.cpu_waiting_pct.push(100 * (task1 - task0) / ((t1 - t0) / 1000));
    result.cpu_waiting_browser_pct.push(100 * (tree1 - tree0) / ((t1 - t0) / 1000));
    await page.close();
  }
  // The yardstick: the same browser showing an empty page.
  result.cpu_blank_browser_pct = [];
  for (let i = 0; i < reps; ++i) {
    const page = await browser.newPage();
    await page.goto('about:blank');
    const pid = browser.process().pid;
    const t0 = Date.now(), tree0 = treeCpuSeconds(pid);
    await new Promise((r) => setTimeout(r, 3000));
    const tree1 = treeCpuSeconds(pid), t1 = Date.now();
    result.cpu_blank_browser_pct.push(100 * (tree1 - tree0) / ((t1 - t0) / 1000));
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
