// The app's page: opens files (drop, picker, paste), hands them to the worker, where
// flicpack's own code describes them, renders them as the player shows them and writes the
// downloads, and plays the frames it gets back with pause, steps, speed and sharp scaling.
// Everything stays in the page: there is no network here (the page's policy forbids it).
(function () {
  'use strict';

  const root = document.documentElement;
  const $ = (id) => document.getElementById(id);
  const canvas = $('picture'), context = canvas.getContext('2d', { alpha: false });
  const screenBox = $('screen'), statusLine = $('status'), messageLine = $('message');
  const infoView = $('info'), fileList = $('files'), positionLine = $('position');
  const pauseButton = $('pause');

  // The frames kept for stepping, in bytes; a longer animation plays the frames that fit.
  const kFrameBudget = 1024 * 1024 * 1024;

  function decodeBase64(text) {
    const binary = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  const fromBlock = (id) => decodeBase64($(id).textContent);

  // ---- the worker --------------------------------------------------------------------
  const coreSource = new TextDecoder().decode(fromBlock('flicrun-core'));
  const coreWasm = fromBlock('flicrun-core-wasm');
  // The players the app carries (most of the page): decoded once the worker is compiling
  // the core, and kept for a worker started afresh.
  const playerBlocks = Array.from(document.querySelectorAll('script[data-player-file]'));
  const playerTargets = new Set(playerBlocks.map((b) => b.dataset.target));
  let players = null;
  function playerFiles() {
    if (!players) {
      players = playerBlocks.map((b) => ({ file: b.dataset.playerFile, bytes: decodeBase64(b.textContent) }));
      for (const b of playerBlocks) b.textContent = '';
    }
    return players;
  }
  $('flicrun-core').textContent = '';
  $('flicrun-core-wasm').textContent = '';

  let onFrame = null;
  const core = FlicrunCore.connect({
    source: coreSource, wasm: coreWasm, players: playerFiles,
    onFrame: (m) => { if (onFrame) onFrame(m); },
    // Files open in the worker before are handed to the new one when next used.
    onRestart: () => { for (const f of files) f.inWorker = false; },
  });
  const send = core.send;

  async function inWorker(f) {
    await core.ready();
    if (!f.inWorker) {
      await send({ op: 'open', id: f.id, name: f.name, bytes: f.bytes.slice().buffer });
      f.inWorker = true;
    }
  }

  // ---- files ---------------------------------------------------------------------------
  const files = [];
  let current = null, nextId = 1, busy = Promise.resolve(), openedAt = 0;

  function say(text) { statusLine.textContent = text; }

  // Long work (playing a file through, encoding, writing a download) shows how long it has
  // run and can be cancelled: the worker is ended and a new one started.
  const cancelButton = $('cancel'), progressBar = $('progress'), percentLine = $('percent');
  let working = 0, workStarted = 0, workText = '', workTimer = 0;
  // Work done in the page itself (the APNG and videos) reads this between frames.
  let pageCancelled = false;
  // How far the work is, 0 to 1 (the bar shows how much; until it is known, that it runs).
  function setProgress(fraction) {
    if (!working) return;
    progressBar.hidden = false;
    percentLine.hidden = false;
    const p = Math.max(0, Math.min(1, fraction));
    progressBar.value = p;
    percentLine.textContent = Math.floor(p * 100) + ' %';
    root.dataset.progress = p.toFixed(3);
  }
  function startWork(text) {
    if (working++ === 0) {
      pageCancelled = false;
      progressBar.removeAttribute('value');
      progressBar.hidden = false;
      percentLine.hidden = true;
      percentLine.textContent = '';
      workStarted = performance.now();
      workTimer = setInterval(() => {
        statusLine.textContent = workText + ' (' + ((performance.now() - workStarted) / 1000).toFixed(0) + ' s)';
      }, 1000);
    }
    workText = text;
    say(text);
    cancelButton.hidden = false;
  }
  function endWork() {
    if (--working > 0) return;
    working = 0;
    clearInterval(workTimer);
    cancelButton.hidden = true;
    progressBar.hidden = true;
    percentLine.hidden = true;
  }
  cancelButton.addEventListener('click', () => {
    if (!working) return;
    pageCancelled = true;
    core.restart('cancelled');
  });
  function showMessage(text) {
    messageLine.textContent = text;
    messageLine.hidden = !text;
    root.dataset.message = text;
  }

  // One file at a time, in the order given: the worker does one thing at once anyway.
  // Several stills at once (none of them animated) are the frames of one flic, in natural
  // order (frame2 before frame10), as flicpack encode takes a folder of them.
  function openFiles(list) {
    list = Array.from(list);
    busy = busy.then(async () => {
      if (list.length >= 2 && await openStills(list).catch((e) => refuseFailed(list[0], e))) return;
      for (const file of list) await openOne(file).catch((e) => refuseFailed(file, e));
    }).catch(() => {});
    return busy;
  }

  // What the core failed with, as the page says it of the file `name`: whole words as they
  // are (flicpack's, or what a crash of the core ended the work with), else with the name.
  const failureOf = (name, e) => (e && e.said ? e.message : name + ': ' + (e && e.message || e));
  // An opening that failed on the way (the browser could not read the file, say): said, and
  // what was open stays.
  function refuseFailed(file, e) {
    refuse(failureOf(safeName(file.name), e));
    return true;
  }

  const naturalOrder = new Intl.Collator('en', { numeric: true }).compare;

  // What the core is handed for a picture: the file itself, or, for a kind flicpack reads
  // no such file of (WebP), an APNG of what the browser decoded, under a .png name.
  async function coreInputOf(name, bytes, type, decoded) {
    if (type !== 'image/webp') return { name, bytes };
    const pictures = decoded.frames.map((f) => new ImageData(new Uint8ClampedArray(f.rgba.slice(0)), f.width, f.height));
    const stand = await FlicrunDownloads.apng(pictures, decoded.frames.map((f) => f.delay),
                                              { alpha: true, plays: decoded.plays });
    return { name: (name.replace(/\.[^.]*$/, '') || name) + '.png', bytes: stand };
  }

  // True when `list` was all stills and is opened as one flic (or refused as one).
  async function openStills(list) {
    const inputs = [];
    for (const file of list) {
      // What flicpack would not read is refused when opened alone.
      if (await FlicrunLimits.inputRefusal(file, safeName(file.name))) return false;
      const bytes = new Uint8Array(await file.arrayBuffer());
      const type = FlicrunPictures.type(bytes);
      if (!type) return false;
      inputs.push({ name: safeName(file.name), bytes, type });
    }
    // All pictures: one that flicpack encode would not take refuses them all, before the
    // browser decodes any.
    for (const i of inputs) {
      const why = FlicrunLimits.pictureRefusal(i.name, i.bytes, i.type, encodeOptions());
      if (why) {
        refuse(why);
        return true;
      }
    }
    inputs.sort((a, b) => naturalOrder(a.name, b.name));
    if (inputs.length > 65535) {
      refuse(FlicrunLimits.countRefusal(inputs[65535].name, 65536, false));
      return true;
    }
    for (const i of inputs) {
      try {
        i.decoded = await FlicrunPictures.decode(i.bytes, i.type);
      } catch (e) {
        return false;
      }
      if (i.decoded.frames.length !== 1) return false;
    }
    root.dataset.state = 'opening';
    openedAt = performance.now();
    const output = (inputs[0].name.replace(/\.[^.]*$/, '') || inputs[0].name) + '.flc';
    say('Encoding ' + inputs.length + ' pictures\u2026');
    const sent = [], transfer = [];
    for (const i of inputs) {
      const input = await coreInputOf(i.name, i.bytes, i.type, i.decoded);
      sent.push({ name: input.name, bytes: input.bytes.slice().buffer, frames: i.decoded.frames, plays: i.decoded.plays });
      transfer.push(...i.decoded.frames.map((f) => f.rgba));
    }
    let r;
    try {
      await core.ready();
      r = await send({ op: 'encodeAll', id: nextId++, inputs: sent, output, options: encodeOptions() }, transfer);
    } catch (e) {
      refuse(failureOf(output, e));
      return true;
    }
    if (!r.flic) {
      refuse(r.stderr.trim() || output + ': flicpack encode wrote nothing');
      return true;
    }
    const told = r.stderr.trim().replace(/ by libimagequant\b/g, ' by median cut (the app has no libimagequant)');
    await openOne(new File([r.flic], output), told);
    return true;
  }

  async function openOne(file, told = '') {
    root.dataset.state = 'opening';
    openedAt = performance.now();
    say('Opening ' + file.name + '\u2026');
    // What flicpack would not read is not read here either.
    const tooLarge = await FlicrunLimits.inputRefusal(file, safeName(file.name));
    if (tooLarge) {
      refuse(tooLarge);
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    // A picture by its first bytes, as flicpack's probes know them, is no animation to
    // describe: straight to encoding. (Two bytes "BM" could begin a flic's size as well:
    // flicpack's info has its say on those first.)
    const type = FlicrunPictures.type(bytes);
    if (type && type !== 'image/bmp') {
      await openImage(file.name, bytes, type);
      return;
    }
    const f = { id: nextId++, name: safeName(file.name), bytes, frames: [], delays: [], shapes: [], inWorker: false };
    let described;
    try {
      await core.ready();
      described = await send({ op: 'open', id: f.id, name: f.name, bytes: bytes.slice().buffer });
    } catch (e) {
      refuse(failureOf(f.name, e));
      return;
    }
    f.inWorker = true;
    if (!described.info && type) {
      send({ op: 'close', id: f.id }).catch(() => {});
      await openImage(file.name, bytes, type);
      return;
    }
    if (!described.info) {
      // Nothing to describe: flicpack's own words, and what was open stays open.
      send({ op: 'close', id: f.id }).catch(() => {});
      refuse(described.infoErrors.trim() || f.name + ': not an animation flicpack reads');
      return;
    }
    f.info = described.info;
    f.json = described.json;
    f.infoErrors = [told, described.infoErrors.trim()].filter(Boolean).join('\n');
    files.push(f);
    addTab(f);
    await select(f);
  }

  // The choices of flicpack encode, from the form.
  function encodeOptions() {
    const o = [];
    const v = (id) => $(id).value.trim();
    if (v('encode-depth')) o.push('--depth', v('encode-depth'));
    if (v('encode-delay')) o.push('--delay', v('encode-delay'));
    if (v('encode-fit')) o.push('--fit', v('encode-fit'));
    const bg = v('encode-background').replace(/^#/, '');
    if (bg && bg.toLowerCase() !== '000000') o.push('--background', bg);
    if ($('encode-dither').checked) o.push('--dither');
    if ($('encode-keep-size').checked) o.push('--keep-size');
    return o;
  }

  // A picture file: decoded by the browser, encoded to a flic by flicpack encode, and
  // opened as that flic.
  async function openImage(originalName, bytes, type) {
    const encodeStart = performance.now();
    root.dataset.state = 'opening';
    say('Encoding ' + originalName + '…');
    const name = safeName(originalName);
    // What flicpack encode would not take is refused before the browser decodes it.
    const why = FlicrunLimits.pictureRefusal(name, bytes, type, encodeOptions());
    if (why) {
      refuse(why);
      return;
    }
    let decoded;
    try {
      decoded = await FlicrunPictures.decode(bytes, type, (count) => {
        const tooMany = FlicrunLimits.countRefusal(name, count, true);
        if (tooMany) throw new FlicrunLimits.Refused(tooMany);
      });
    } catch (e) {
      refuse(e instanceof FlicrunLimits.Refused ? e.message : name + ': the browser could not decode it (' + e.message + ')');
      return;
    }
    const output = (name.replace(/\.[^.]*$/, '') || name) + '.flc';
    const input = await coreInputOf(name, bytes, type, decoded);
    let r;
    try {
      await core.ready();
      r = await send({ op: 'encode', id: nextId++, name: input.name, output, bytes: input.bytes.slice().buffer,
                       frames: decoded.frames, plays: decoded.plays, options: encodeOptions() },
                     decoded.frames.map((f) => f.rgba));
    } catch (e) {
      refuse(failureOf(name, e));
      return;
    }
    if (!r.flic) {
      refuse(r.stderr.trim() || name + ': flicpack encode wrote nothing');
      return;
    }
    // flicpack's summary names the quantizer it was built with; the app's is its own.
    // From the picture's choice to its flic, for the benchmark.
    root.dataset.encodedMs = (performance.now() - encodeStart).toFixed(1);
    const told = r.stderr.trim().replace(/ by libimagequant\b/g, ' by median cut (the app has no libimagequant)');
    await openOne(new File([r.flic], output), told);
  }

  function refuse(text) {
    showMessage(text);
    say(current ? 'Still showing ' + current.name + '.' : 'Nothing open.');
    root.dataset.refused = String((Number(root.dataset.refused) || 0) + 1);
    root.dataset.state = current ? (playing ? 'playing' : 'paused') : 'empty';
  }

  // The name as the user's file had it, without folders and without what a memory file
  // system cannot hold.
  function safeName(name) {
    const base = String(name).split(/[\\/]/).pop().replace(/[\0]/g, '');
    return base === '' || base === '.' || base === '..' ? 'animation' : base;
  }

  function addTab(f) {
    const b = document.createElement('button');
    b.textContent = f.name;
    b.addEventListener('click', () => { busy = busy.then(() => select(f)); });
    f.tab = b;
    fileList.appendChild(b);
  }

  async function select(f) {
    stop();
    current = f;
    if (inPlayer.active()) inPlayer.end();
    for (const g of files) g.tab.classList.toggle('open', g === f);
    infoView.textContent = f.info;
    showMessage(f.infoErrors ? f.infoErrors.trim() : '');
    root.dataset.file = f.name;
    await render(f);
  }

  // The frames of one pass as the player shows them (or as written), kept for stepping.
  async function render(f) {
    const asWritten = $('as-written').checked;
    f.frames = [];
    f.delays = [];
    f.shapes = [];
    f.complete = false;
    let kept = 0, full = false;
    const total = frameCountOf(f);
    root.dataset.rendered = '0';
    root.dataset.complete = 'no';
    root.dataset.state = 'rendering';
    startWork('Playing ' + f.name + '\u2026');
    onFrame = (m) => {
      if (m.frameOf !== f.id || current !== f) return;
      const size = m.width * m.height * 4;
      if (kept + size > kFrameBudget) { full = true; return; }
      kept += size;
      f.frames.push(new ImageData(new Uint8ClampedArray(m.rgba), m.width, m.height));
      f.delays.push(m.delay);
      f.shapes.push(m.shape);
      if (total) setProgress(f.frames.length / total);
      root.dataset.rendered = String(f.frames.length);
      if (f.frames.length === 1) {
        // From the file's choice to its first frame on the screen, for the benchmark.
        if (openedAt) root.dataset.firstFrameMs = (performance.now() - openedAt).toFixed(1);
        openedAt = 0;
        index = 0;
        show(0);
        play();
      }
    };
    let r;
    try {
      await inWorker(f);
      r = await send({ op: 'render', id: f.id, name: f.name, asWritten });
    } catch (e) {
      r = { status: 2, message: failureOf(f.name, e) };
    }
    endWork();
    if (current !== f) return;
    f.complete = true;
    // Looping, the player goes on from frame 1 where the last frame brought back the first
    // picture (the ring frame), else from the start.
    f.loopTo = f.frames.length > 2 && samePicture(f.frames[0], f.frames[f.frames.length - 1]) ? 1 : 0;
    const notes = [];
    if (f.infoErrors) notes.push(f.infoErrors.trim());
    if (r.status === 1 || r.status === 2) notes.push(r.message.trim());
    if (full) notes.push('only the first ' + f.frames.length + ' frames fit in the page\'s memory');
    showMessage(notes.filter(Boolean).join('\n'));
    root.dataset.rendered = String(f.frames.length);
    root.dataset.complete = 'yes';
    say(f.name + ': ' + f.frames.length + (f.frames.length === 1 ? ' frame' : ' frames') + (asWritten ? ' as written' : ' as the player shows them') + '.');
    if ($('in-player').checked) busy = busy.then(() => inPlayer.start(f));
    if (f.frames.length === 0) root.dataset.state = 'empty';
    else if (!playing) root.dataset.state = 'paused';
    else root.dataset.state = 'playing';
  }

  // The frames of one pass as flicpack info counts them (with the ring frame), for the
  // progress; 0 where it does not say.
  function frameCountOf(f) {
    try {
      const j = JSON.parse(f.json);
      const n = (Array.isArray(j) ? j[0] : j).frame_count;
      return Number.isFinite(n) && n > 0 ? n + 1 : 0;
    } catch (e) {
      return 0;
    }
  }

  function samePicture(a, b) {
    if (a.width !== b.width || a.height !== b.height) return false;
    const x = a.data, y = b.data;
    for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) return false;
    return true;
  }

  // ---- the screen ------------------------------------------------------------------------
  let index = 0, playing = false, timer = 0;

  function show(i) {
    const f = current;
    if (!f || !f.frames[i]) return;
    index = i;
    const p = f.frames[i];
    showAt(p.width, p.height, f.shapes[i]);
    context.putImageData(p, 0, 0);
    let ms = 0;
    for (let k = 0; k < i; ++k) ms += f.delays[k];
    positionLine.textContent = 'frame ' + i + ' of ' + (f.complete ? f.frames.length : f.frames.length + '\u2026') +
        ' \u00b7 ' + (ms / 1000).toFixed(2) + ' s';
    root.dataset.frame = String(i);
  }

  // The lines the picture on the canvas is shown at, as the player's window shows it (its
  // shape: 320x200 at 4:3), when that is asked for.
  let shapeHeight = 0;
  function showAt(width, height, shape) {
    if (canvas.width === width && canvas.height === height && shapeHeight === shape) return;
    canvas.width = width;
    canvas.height = height;
    shapeHeight = shape;
    fit();
  }

  // Whole multiples of the picture's size, as large as fit; at the player's shape when asked.
  function fit() {
    const lines = $('aspect').checked ? shapeHeight : canvas.height;
    const size = FlicrunGlue.wholeMultiple(canvas.width, canvas.height, screenBox.getBoundingClientRect(), lines);
    canvas.style.width = Math.max(1, size.width) + 'px';
    canvas.style.height = Math.max(1, size.height) + 'px';
  }
  window.addEventListener('resize', fit);
  $('aspect').addEventListener('change', fit);
  new ResizeObserver(fit).observe(screenBox);

  function speed() { return Number($('speed').value) || 1; }

  // Each frame is due its delay after the frame before it was due, not after it was
  // shown: the flic's own rate, however long a frame takes to put on the screen. A page
  // held up for longer than a second (hidden, say) starts counting afresh.
  let dueAt = 0;
  function schedule(fresh = true) {
    clearTimeout(timer);
    const f = current;
    if (!playing || !f || !f.frames.length) return;
    const now = performance.now();
    if (fresh || now - dueAt > 1000) dueAt = now;
    dueAt += f.delays[index] / speed();
    timer = setTimeout(() => {
      let next = index + 1;
      if (next >= f.frames.length) {
        if (!f.complete) { schedule(); return; }  // the worker has not sent it yet
        next = f.loopTo;
      }
      show(next);
      schedule(false);
    }, Math.max(0, dueAt - now));
  }

  function play() {
    playing = true;
    pauseButton.innerHTML = '&#x23F8;';
    root.dataset.state = 'playing';
    schedule();
  }
  function stop() {
    playing = false;
    clearTimeout(timer);
    pauseButton.innerHTML = '&#x25B6;';
    if (current) root.dataset.state = 'paused';
  }
  function step(by) {
    const f = current;
    if (!f || !f.frames.length) return;
    stop();
    show(Math.max(0, Math.min(f.frames.length - 1, index + by)));
  }

  pauseButton.addEventListener('click', () => (playing ? stop() : play()));
  $('back').addEventListener('click', () => step(-1));
  $('forward').addEventListener('click', () => step(1));
  $('speed').addEventListener('change', () => schedule());
  $('as-written').addEventListener('change', () => {
    if (current) busy = busy.then(() => render(current));
  });
  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screenBox.requestFullscreen) screenBox.requestFullscreen().catch(() => {});
  }
  $('full').addEventListener('click', fullScreen);
  screenBox.addEventListener('dblclick', fullScreen);
  document.addEventListener('keydown', (event) => {
    if (event.target.closest && event.target.closest('input, select')) return;
    if (inPlayer.playing()) return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === ' ') { playing ? stop() : play(); }
    else if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else if (event.key === 'f') fullScreen();
    else return;
    event.preventDefault();
  });


  // ---- in the player: the player itself plays, with its keys and options --------------
  const playerWasm = fromBlock('flicrun-player-wasm');
  $('flicrun-player-wasm').textContent = '';

  // The animation the file holds: a self-playing file's or page's, or the file itself.
  async function animationOf(f) {
    await inWorker(f);
    const r = await send({ op: 'run', id: f.id, name: f.name, args: ['extract', f.name, '-o', '/out/animation'], outputs: ['animation'] });
    return r.files.animation ? new Uint8Array(r.files.animation) : f.bytes;
  }

  const inPlayer = FlicrunInPlayer({
    canvas, context, screenBox, textView: $('text'), root, playerWasm, showAt, showMessage,
    stopFrames: () => stop(), animationOf, options: () => $('player-options').value.trim(),
  });

  $('in-player').addEventListener('change', () => {
    if ($('in-player').checked && current) busy = busy.then(() => inPlayer.start(current));
    else {
      inPlayer.end();
      root.dataset.player = 'off';
      if (current && current.frames.length) show(index);
    }
  });
  $('player-options').addEventListener('change', () => {
    if ($('in-player').checked && current) busy = busy.then(() => inPlayer.start(current));
  });
  // ---- opening ---------------------------------------------------------------------------
  $('open').addEventListener('change', (event) => {
    openFiles(Array.from(event.target.files));
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer && event.dataTransfer.files.length) openFiles(Array.from(event.dataTransfer.files));
  });
  document.addEventListener('paste', (event) => {
    const list = event.clipboardData ? Array.from(event.clipboardData.files) : [];
    if (list.length) {
      event.preventDefault();
      openFiles(list);
    }
  });

  // ---- downloads -------------------------------------------------------------------------
  const downloads = FlicrunDownloadButtons({
    root, playerTargets, current: () => current, queue: (work) => (busy = busy.then(work)),
    inWorker, send, progress: setProgress, cancelled: () => pageCancelled, startWork, endWork,
    playing: () => playing, say, showMessage,
  });

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  // For the tests and for other pages' scripts: the same operations as the buttons, with
  // the bytes handed back rather than saved.
  window.flicrunApp = {
    produce: (kind) => busy.then(() => downloads.produceAsWork(kind, current)).then((d) => base64(d.bytes)),
    targets: () => Array.from(playerTargets),
    // The milliseconds each frame of the open file is shown, as the player shows them.
    delays: () => busy.then(() => (current ? current.delays.slice() : [])),
    // For the tests: work that never ends (as a hostile file might make), and the deadline.
    stall: () => {
      startWork('Stalling\u2026');
      return send({ op: 'stall' }).then(() => 'ended', (e) => e.message).finally(endWork);
    },
    // For the tests: the core crashes as it does where it goes wrong ('abort', 'trap',
    // 'memory': its memory run out), or its worker fails outside a request ('uncaught').
    crash: (how) => {
      startWork('Crashing\u2026');
      return send({ op: 'crash', how }).then(() => 'ended', (e) => e.message).finally(endWork);
    },
    setDeadline: core.setDeadline,
  };

  root.dataset.state = 'starting';
  core.ready().then(() => {
    root.dataset.state = 'empty';
  }, (e) => {
    root.dataset.state = 'failed';
    showMessage('The app could not start its core: ' + e.message);
  });
})();
