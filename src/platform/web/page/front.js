// The page's front end: runs the web player on the animation the page holds, draws what it
// shows, hands it the keys, and shows the text screen when play ends. Enter or a click
// there plays again; a double click toggles full screen.
(function () {
  'use strict';

  // The VGA text mode's character set (code page 437), byte by byte.
  const kCodePage437 = @CODE_PAGE_437@;
  // The keys that arrive as 0 and a second code (the scan code), as on the PC keyboard.
  const kExtendedKeys = {
    ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
    PageUp: 73, PageDown: 81, Insert: 82, Delete: 83, F12: 134,
  };

  const root = document.documentElement;
  const screenBox = document.getElementById('screen');
  const canvas = document.getElementById('picture');
  const textView = document.getElementById('text');
  const againLine = document.getElementById('again');
  const context = canvas.getContext('2d', { alpha: false });

  // One reading of the page's clock and of the time of day, for every play.
  const clockAtStart = performance.now();
  const dayAtStart = (function () {
    const d = new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
  })();

  function decodeBase64(id) {
    const text = document.getElementById(id).textContent.replace(/\s+/g, '');
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Text as the bytes a DOS keyboard would have typed: code page 437, "?" for the rest.
  function codePageBytes(text) {
    const out = [];
    for (const ch of text) {
      const code = ch.codePointAt(0);
      if (code < 128) {
        out.push(code);
      } else {
        const at = kCodePage437.indexOf(ch, 128);
        out.push(at >= 128 ? at : 63);
      }
    }
    return Uint8Array.from(out);
  }

  // The player's command line: the address's fragment when it has one, else the options
  // the page was made with.
  const bakedOptions = new TextDecoder().decode(decodeBase64('flicrun-options'));
  function commandLine() {
    let fragment = location.hash.replace(/^#/, '');
    try {
      fragment = decodeURIComponent(fragment);
    } catch (e) {
      // A malformed escape: the text as it stands.
    }
    return codePageBytes(fragment !== '' ? fragment : bakedOptions);
  }

  // ---- the screen ------------------------------------------------------------------------
  let pictureWidth = 0, pictureHeight = 0, shapeHeight = 0;
  let showing = 'none';

  // The picture in its shape as the player gives it (320 x 200 at 4:3, as a monitor shows
  // it; every other mode with square pixels), as large as the page allows.
  function fit() {
    const vw = window.innerWidth, vh = window.innerHeight;
    if (showing === 'picture' && pictureWidth > 0) {
      const scale = Math.min(vw / pictureWidth, vh / shapeHeight);
      canvas.style.width = (pictureWidth * scale) + 'px';
      canvas.style.height = (shapeHeight * scale) + 'px';
    } else if (showing === 'text') {
      const width = Math.min(vw, vh * 4 / 3), height = width * 3 / 4;
      textView.style.transform = 'none';
      const natural = textView.getBoundingClientRect();
      if (natural.width > 0 && natural.height > 0) {
        textView.style.transform =
            'scale(' + (width / natural.width) + ',' + (height / natural.height) + ')';
      }
    }
  }
  window.addEventListener('resize', fit);

  function show(what) {
    if (showing === what) return;
    showing = what;
    canvas.hidden = what !== 'picture';
    textView.hidden = what !== 'text';
    fit();
  }

  let picturesShown = 0;
  function showPicture(rgba, width, height, shownHeight) {
    if (width !== pictureWidth || height !== pictureHeight) {
      pictureWidth = width;
      pictureHeight = height;
      shapeHeight = shownHeight;
      canvas.width = width;
      canvas.height = height;
      showing = 'none';
    }
    // Straight from the player's memory, with no copy on the way.
    context.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length),
                                       width, height), 0, 0);
    show('picture');
    root.dataset.pictures = String(++picturesShown);
  }

  function showText(cells, cursorRow, cursorColumn) {
    textView.textContent = '';
    for (let row = 0; row < 25; ++row) {
      let line = '';
      for (let column = 0; column < 80; ++column) {
        const ch = kCodePage437[cells[row * 80 + column]];
        if (row === cursorRow && column === cursorColumn) {
          textView.appendChild(document.createTextNode(line));
          const cursor = document.createElement('span');
          cursor.className = 'cursor';
          cursor.textContent = ch;
          textView.appendChild(cursor);
          line = '';
        } else {
          line += ch;
        }
      }
      textView.appendChild(document.createTextNode(row < 24 ? line + '\n' : line));
    }
    show('text');
  }

  // ---- keys and waiting -----------------------------------------------------------------
  function keyCodes(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return null;
    if (event.key === 'Escape') return [27];
    const digit = /^(?:Digit|Numpad)([0-9])$/.exec(event.code);
    if (digit) return [48 + Number(digit[1])];
    if (/^[0-9]$/.test(event.key)) return [event.key.charCodeAt(0)];
    if (event.code in kExtendedKeys) return [0, kExtendedKeys[event.code]];
    const f = /^F([1-9]|10)$/.exec(event.code);
    if (f) return [0, 58 + Number(f[1])];
    return null;
  }

  // Wake-ups come as messages, not timer callbacks: a chain of timers set from timers is
  // held to 4 ms steps by the browser, messages are not.
  const channel = new MessageChannel();
  let pendingWake = null;
  channel.port1.onmessage = function () {
    const wake = pendingWake;
    pendingWake = null;
    if (wake) wake();
  };
  function sleep(ms, wake) {
    pendingWake = wake;
    if (ms <= 0) channel.port2.postMessage(0);
    else setTimeout(function () { channel.port2.postMessage(0); }, ms);
  }

  const page = {
    now: function () { return performance.now(); },
    sleep: sleep,
    showPicture: showPicture,
    showText: showText,
  };

  // ---- playing --------------------------------------------------------------------------
  let player = null, animation = 0, animationSize = 0;
  let playing = false;

  function play() {
    if (!player || playing) return;
    playing = true;
    root.dataset.state = 'playing';
    screenBox.title = '';
    againLine.hidden = true;
    const line = commandLine();
    const linePointer = player._malloc(line.length + 1);
    player.HEAPU8.set(line, linePointer);
    Promise.resolve(player.ccall(
        'flicrun_web_run', 'number', ['number', 'number', 'number', 'number', 'number', 'number'],
        [animation, animationSize, linePointer, line.length, clockAtStart, dayAtStart],
        { async: true }))
        .then(function (code) {
          root.dataset.exitCode = String(code);
        }, function (error) {
          root.dataset.exitCode = 'failed';
          console.error(error);
        })
        .then(function () {
          player._free(linePointer);
          playing = false;
          root.dataset.state = 'ended';
          // Said on the end screen itself, below the player's own text.
          againLine.hidden = false;
          screenBox.title = againLine.textContent;
        });
  }

  window.addEventListener('keydown', function (event) {
    if (playing) {
      const codes = keyCodes(event);
      if (!codes) return;
      event.preventDefault();
      player._flicrun_web_key(codes[0], codes.length > 1 ? codes[1] : -1);
    } else if (event.key === 'Enter' && !event.repeat) {
      event.preventDefault();
      play();
    }
  });
  screenBox.addEventListener('click', function () {
    if (!playing) play();
  });
  screenBox.addEventListener('dblclick', function () {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screenBox.requestFullscreen) screenBox.requestFullscreen().catch(function () {});
  });
  // New options in the address: the page starts again with them (the player would see
  // an Esc only after the wait it is in, which can be long).
  window.addEventListener('hashchange', function () { location.reload(); });

  root.dataset.state = 'loading';
  let bytes = decodeBase64('flicrun-animation');
  FlicrunPlayer({ wasmBinary: decodeBase64('flicrun-wasm'), flicrunPage: page }).then(function (module) {
    player = module;
    animationSize = bytes.length;
    animation = player._malloc(Math.max(1, bytes.length));
    if (!animation) throw new Error('no memory for the animation (' + bytes.length + ' bytes)');
    player.HEAPU8.set(bytes, animation);
    // From here on the player's memory holds the one copy: the text and the bytes go.
    bytes = null;
    for (const id of ['flicrun-animation', 'flicrun-wasm']) document.getElementById(id).textContent = '';
    play();
  }).catch(function (error) {
    root.dataset.state = 'failed';
    console.error(error);
  });
})();
