// The app's worker: flicpack's core (WebAssembly) on a memory file system. The page sends
// files and command lines; the worker answers with what flicpack printed and wrote, and
// sends the frames as the player shows them one by one, so that the page stays responsive
// however long the work takes.
'use strict';

let core = null;
let out = [], err = [];
let frameSink = null, said = '';
let cancelRequested = false;

// A cancel is read between frames: the page writes it into a shared flag when it can, and
// else ends the worker (cancelling a command ends it too; the page starts a new one).
let cancelFlag = null;

function post(message, transfer) { self.postMessage(message, transfer || []); }

// The core's largest memory (its build's MAXIMUM_MEMORY).
const kCoreMemory = 2 * 1024 * 1024 * 1024;

// Words said whole, in flicpack's way: a failure the core came through (it goes on).
class Said extends Error {}

// flicpack's words for `command` (none: flicpack's own prefix).
const prefix = (command) => (command ? 'flicpack ' + command + ': ' : 'flicpack: ');
// The flicpack command a request is, for the words its failures are said in.
function commandOf(m) {
  if (m.op === 'open') return 'info';
  if (m.op === 'run') return m.args[0];
  if (m.op === 'encode' || m.op === 'encodeAll') return 'encode';
  if (m.op === 'render') return 'frames';
  return '';
}
const outOfMemory = (m) => new Said(prefix(commandOf(m)) + 'out of memory');

// Room for `n` bytes in the core's memory, or flicpack's words for none.
function allocate(n, m) {
  const p = core._malloc(Math.max(1, n));
  if (!p) throw outOfMemory(m);
  return p;
}

// What ended the core in the middle of request `m` (a trap, an abort, an error it did not
// catch), as the page says it: flicpack's words where its memory ran out, else what failed.
// The page starts a fresh worker: the core's memory is not to be trusted after it.
function crashWords(m, e) {
  let what = e instanceof Error ? e.message : 'an error it did not catch';
  // An abort of emscripten's runtime: its reason, without the advice to its developers.
  const aborted = /^Aborted\((.*)\)(?:\.\s*Build with.*)?$/s.exec(what);
  if (aborted) what = aborted[1] ? 'aborted: ' + aborted[1] : 'aborted';
  const full = core && core.HEAPU8 && core.HEAPU8.length > kCoreMemory - 128 * 1024 * 1024;
  if (full || (e instanceof RangeError && /alloc/i.test(what)) || /out of memory|\bOOM\b/i.test(what))
    return prefix(commandOf(m)) + 'out of memory';
  return prefix(commandOf(m)) + (m.name ? m.name + ': ' : '') + 'the app\'s core failed (' + what +
         ') and was started again';
}

function writeFile(path, bytes, mode) {
  const parts = path.split('/').filter(Boolean);
  let at = '';
  for (const p of parts.slice(0, -1)) {
    at += '/' + p;
    try { core.FS.mkdir(at); } catch (e) { /* there already */ }
  }
  core.FS.writeFile(path, bytes);
  if (mode) core.FS.chmod(path, mode);
}

// flicpack's command line, in the folder `cwd`: its exit status and what it printed.
function flicpack(args, cwd) {
  out = [];
  err = [];
  core.FS.chdir(cwd || '/');
  const argv = ['flicpack'].concat(args);
  const m = { op: 'run', args };
  const pointers = argv.map((a) => {
    const n = core.lengthBytesUTF8(a) + 1;
    const p = allocate(n, m);
    core.stringToUTF8(a, p, n);
    return p;
  });
  const table = allocate(4 * (argv.length + 1), m);
  pointers.forEach((p, i) => core.HEAPU32[(table >> 2) + i] = p);
  core.HEAPU32[(table >> 2) + argv.length] = 0;
  // What throws out of the core is a crash, for the page to start a fresh one.
  const status = core._flicrun_app_flicpack(argv.length, table);
  pointers.forEach((p) => core._free(p));
  core._free(table);
  core.FS.chdir('/');
  const lines = (a) => a.length ? a.join('\n') + '\n' : '';
  return { status, stdout: lines(out), stderr: lines(err) };
}

// The pictures the page decoded from the file `bytes`, handed to the core; where its memory
// has no room for them, flicpack's words (and none of them kept, nor the folder `dir`).
function handOver(bytes, frames, plays, dir, m) {
  let file = 0, p = 0;
  try {
    file = allocate(bytes.length, m);
    core.HEAPU8.set(bytes, file);
    for (const f of frames) {
      const rgba = new Uint8Array(f.rgba);
      p = allocate(rgba.length, m);
      core.HEAPU8.set(rgba, p);
      if (core._flicrun_app_decoded(file, bytes.length, f.width, f.height, p, f.delay, plays)) throw outOfMemory(m);
      core._free(p);
      p = 0;
    }
  } catch (e) {
    if (e instanceof Said) {
      core._flicrun_app_forget_decoded();
      removeTree(dir);
    }
    throw e;
  } finally {
    if (p) core._free(p);
    if (file) core._free(file);
  }
}

// What a command wrote. Its permission bits are the program's business (a self-playing
// program is made runnable for its owner only when the umask says so): the page reads it.
function readIf(path) {
  try {
    core.FS.chmod(path, 0o644);
    return core.FS.readFile(path);
  } catch (e) {
    return null;
  }
}

function removeTree(path) {
  let names;
  try { names = core.FS.readdir(path); } catch (e) { return; }
  for (const n of names) {
    if (n === '.' || n === '..') continue;
    const p = path + '/' + n;
    if (core.FS.isDir(core.FS.stat(p).mode)) removeTree(p);
    else core.FS.unlink(p);
  }
  core.FS.rmdir(path);
}

// Settles once the core is ready: what arrives meanwhile (the players) waits for it.
let started = null;

const handlers = {
  async start(m) {
    started = FlicrunAppCore({
      wasmBinary: m.wasm,
      print: (t) => out.push(t),
      printErr: (t) => err.push(t),
      flicrunApp: {
        frame: (rgb, width, height, index, delay, shape) => {
          if (cancelFlag && Atomics.load(cancelFlag, 0)) return false;
          return frameSink(rgb, width, height, index, delay, shape);
        },
        said: (text) => { said = text; },
      },
    });
    core = await started;
    if (m.cancel) cancelFlag = new Int32Array(m.cancel);
    return {};
  },

  // The players the core plays files on and makes self-playing files with, handed over
  // while it starts.
  async players(m) {
    await started;
    for (const p of m.players) writeFile('/players/' + p.file, new Uint8Array(p.bytes), 0o755);
    return {};
  },

  // A file the page opened: flicpack info's words and JSON, then the frames.
  open(m) {
    const dir = '/in/' + m.id;
    writeFile(dir + '/' + m.name, new Uint8Array(m.bytes));
    const text = flicpack(['info', m.name], dir);
    const json = flicpack(['info', '--json', m.name], dir);
    return { info: text.stdout, infoErrors: text.stderr, infoStatus: text.status, json: json.stdout };
  },

  render(m) {
    const dir = '/in/' + m.id;
    said = '';
    let sent = 0;
    frameSink = (rgb, width, height, index, delay, shape) => {
      const rgba = new Uint8ClampedArray(width * height * 4);
      for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
        rgba[j] = rgb[i]; rgba[j + 1] = rgb[i + 1]; rgba[j + 2] = rgb[i + 2]; rgba[j + 3] = 255;
      }
      post({ frameOf: m.id, index, width, height, shape, delay, rgba: rgba.buffer }, [rgba.buffer]);
      ++sent;
      return true;
    };
    core.FS.chdir(dir);
    const n = core.lengthBytesUTF8(m.name) + 1;
    const p = allocate(n, m);
    core.stringToUTF8(m.name, p, n);
    let status;
    try {
      status = core._flicrun_app_render(p, 1, m.asWritten ? 1 : 0);
    } finally {
      core._free(p);
      core.FS.chdir('/');
    }
    return { status, message: said, frames: sent };
  },

  // A flicpack command on an open file; `outputs` names the files it writes, which come back.
  run(m) {
    const dir = '/in/' + m.id;
    removeTree('/out');
    core.FS.mkdir('/out');
    const r = flicpack(m.args, dir);
    const files = {};
    const transfer = [];
    for (const name of m.outputs || []) {
      const bytes = readIf('/out/' + name);
      if (bytes) {
        const copy = bytes.slice();
        files[name] = copy.buffer;
        transfer.push(copy.buffer);
      }
    }
    removeTree('/out');
    return { result: Object.assign(r, { files }), transfer };
  },

  // An image the page decoded: flicpack encode on it, the pictures taken from what the
  // browser decoded; the flic comes back.
  encode(m) {
    const dir = '/in/' + m.id;
    const bytes = new Uint8Array(m.bytes);
    writeFile(dir + '/' + m.name, bytes);
    handOver(bytes, m.frames, m.plays, dir, m);
    // Written beside the input, so that flicpack's words name it as the user would.
    const r = flicpack(['encode', m.name, '-o', m.output].concat(m.options || []), dir);
    core._flicrun_app_forget_decoded();
    const flic = readIf(dir + '/' + m.output);
    removeTree(dir);
    const result = Object.assign(r, { flic: flic ? flic.slice().buffer : null });
    return { result, transfer: result.flic ? [result.flic] : [] };
  },

  // Several pictures the page decoded (stills dropped together): flicpack encode on all of
  // them, in the order given, as the frames of one flic.
  encodeAll(m) {
    const dir = '/in/' + m.id;
    const given = [];
    for (const input of m.inputs) {
      const bytes = new Uint8Array(input.bytes);
      writeFile(dir + '/' + input.name, bytes);
      // The core knows a file by its bytes: a second file of the same bytes is the same
      // picture, already handed over (handing it again would make it two pictures: an APNG).
      if (given.some((g) => g.length === bytes.length && g.every((b, i) => b === bytes[i]))) continue;
      given.push(bytes);
      handOver(bytes, input.frames, input.plays, dir, m);
    }
    const r = flicpack(['encode'].concat(m.inputs.map((i) => i.name), ['-o', m.output], m.options || []), dir);
    core._flicrun_app_forget_decoded();
    const flic = readIf(dir + '/' + m.output);
    removeTree(dir);
    const result = Object.assign(r, { flic: flic ? flic.slice().buffer : null });
    return { result, transfer: result.flic ? [result.flic] : [] };
  },

  // Work that never ends, for the tests of cancelling and of the deadline.
  stall() {
    for (;;) { /* until the page ends the worker */ }
  },

  // For the tests of crashes: the core ends as it does where it goes wrong (see
  // flicrun_app_fail), or the worker fails outside any request.
  crash(m) {
    if (m.how === 'uncaught') {
      setTimeout(() => { throw new Error('the worker failed on purpose'); });
      return new Promise(() => {});
    }
    core._flicrun_app_fail({ abort: 0, trap: 1, memory: 2 }[m.how]);
    return {};
  },

  close(m) { removeTree('/in/' + m.id); return {}; },
};

self.onmessage = async (event) => {
  const m = event.data;
  try {
    const answer = await handlers[m.op](m);
    if (answer.result) post({ reply: m.seq, ok: true, value: answer.result }, answer.transfer);
    else post({ reply: m.seq, ok: true, value: answer });
  } catch (e) {
    if (e instanceof Said) post({ reply: m.seq, ok: false, said: true, error: e.message });
    else if (m.op === 'start' || m.op === 'players' || !core) post({ reply: m.seq, ok: false, error: e && e.message ? e.message : String(e) });
    else post({ reply: m.seq, ok: false, said: true, crashed: true, error: crashWords(m, e) });
  }
};
