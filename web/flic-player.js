// <flic-player src="intro.flc" options="/L2">: plays a FLI/FLC animation in any page as
// the flicrun player shows it (the same player, compiled to WebAssembly), sized by CSS with
// whole-multiple scaling, the player's keys while it has the focus, and events for the end
// of play ("ended", with the player's exit code) and for what keeps it from playing
// ("error"). Several on one page each run a player of their own.
import FlicrunPlayer from './flicrun-player.js';

// The VGA text mode's character set (code page 437), byte by byte: the player's messages
// and its end screen.
const kCodePage437 = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc !\u0022#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\u005c]^_`abcdefghijklmnopqrstuvwxyz{|}~\u2302\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";
// The keys that arrive as 0 and a second code (the scan code), as on the PC keyboard.
const kExtendedKeys = {
  ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
  PageUp: 73, PageDown: 81, Insert: 82, Delete: 83, F12: 134,
};

function keyCodes(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === 'Escape') return [27];
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(event.code);
  if (digit) return [48 + Number(digit[1])];
  if (event.code in kExtendedKeys) return [0, kExtendedKeys[event.code]];
  const f = /^F([1-9]|10)$/.exec(event.code);
  if (f) return [0, 58 + Number(f[1])];
  return null;
}

// Options as a DOS keyboard would have typed them: code page 437, "?" for the rest.
function codePageBytes(text) {
  const out = [];
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code < 128) out.push(code);
    else {
      const at = kCodePage437.indexOf(ch, 128);
      out.push(at >= 128 ? at : 63);
    }
  }
  return Uint8Array.from(out);
}

const kStyle = `
:host { display: inline-block; width: 320px; height: 240px; background: #000; position: relative;
        overflow: hidden; contain: strict; }
:host(:focus) { outline: 2px solid #6a9; outline-offset: 1px; }
.box { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center; }
canvas { image-rendering: pixelated; display: block; }
pre { margin: 0; color: #aaa; font: 16px/1 "DejaVu Sans Mono", "Liberation Mono", Consolas, monospace;
      white-space: pre; transform-origin: center; flex: none; }
[hidden] { display: none !important; }`;

class FlicPlayer extends HTMLElement {
  static get observedAttributes() { return ['src', 'options']; }

  constructor() {
    super();
    const shadow = this.attachShadow({ mode: 'open' });
    shadow.innerHTML = '<style>' + kStyle + '</style><div class="box"><canvas hidden></canvas><pre hidden></pre></div>';
    this._box = shadow.querySelector('.box');
    this._canvas = shadow.querySelector('canvas');
    this._text = shadow.querySelector('pre');
    this._context = this._canvas.getContext('2d', { alpha: false });
    this._generation = 0;
    this._module = null;
    this._playing = false;
    this._showing = 'none';
    this.pictures = 0;
    this.state = 'idle';
    this.addEventListener('keydown', (event) => {
      if (!this._playing || !this._module) return;
      const codes = keyCodes(event);
      if (!codes) return;
      event.preventDefault();
      this._module._flicrun_web_key(codes[0], codes.length > 1 ? codes[1] : -1);
    });
    this._resize = new ResizeObserver(() => this._fit());
  }

  connectedCallback() {
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    this._resize.observe(this);
    this._start();
  }

  disconnectedCallback() {
    this._resize.disconnect();
    this._stop();
  }

  attributeChangedCallback() {
    if (this.isConnected) this._start();
  }

  // The player that runs is ended as Esc ends it; a new one starts for the new animation.
  _stop() {
    ++this._generation;
    if (this._module && this._playing) this._module._flicrun_web_key(27, -1);
  }

  _setState(state, detail) {
    this.state = state;
    this.dataset.state = state;
    if (detail !== undefined) this.dispatchEvent(new CustomEvent(state === 'ended' ? 'ended' : 'error', { detail }));
  }

  async _start() {
    this._stop();
    const generation = this._generation;
    const src = this.getAttribute('src');
    if (!src) return;
    this._setState('loading');
    let bytes, module;
    try {
      const response = await fetch(new URL(src, document.baseURI));
      if (!response.ok) throw new Error(src + ': ' + response.status + ' ' + response.statusText);
      bytes = new Uint8Array(await response.arrayBuffer());
      if (generation !== this._generation) return;
      module = await FlicrunPlayer({ flicrunPage: this._page(generation) });
    } catch (e) {
      if (generation === this._generation) this._setState('failed', { message: e.message });
      return;
    }
    if (generation !== this._generation) return;
    // Each element's player is its own module: one run at a time, with its own memory.
    this._module = module;
    const animation = module._malloc(Math.max(1, bytes.length));
    if (!animation) {
      this._setState('failed', { message: 'no memory for the animation (' + bytes.length + ' bytes)' });
      return;
    }
    module.HEAPU8.set(bytes, animation);
    const line = codePageBytes(this.getAttribute('options') || '');
    const linePointer = module._malloc(line.length + 1);
    module.HEAPU8.set(line, linePointer);
    const d = new Date();
    const day = ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
    this._playing = true;
    this._setState('playing');
    let code;
    try {
      code = await module.ccall('flicrun_web_run', 'number',
                                ['number', 'number', 'number', 'number', 'number', 'number'],
                                [animation, bytes.length, linePointer, line.length, performance.now(), day],
                                { async: true });
    } catch (e) {
      this._playing = false;
      if (generation === this._generation) this._setState('failed', { message: String(e && e.message || e) });
      return;
    }
    this._playing = false;
    module._free(linePointer);
    module._free(animation);
    if (generation === this._generation) this._setState('ended', { exitCode: code });
  }

  // The page's side of the player's console for one run: clock, waits, pictures, text.
  _page(generation) {
    const channel = new MessageChannel();
    let pendingWake = null;
    channel.port1.onmessage = () => {
      const wake = pendingWake;
      pendingWake = null;
      if (wake) wake();
    };
    return {
      now: () => performance.now(),
      // Wake-ups come as messages: timers set from timers are held to 4 ms steps.
      sleep: (ms, wake) => {
        pendingWake = wake;
        if (ms <= 0) channel.port2.postMessage(0);
        else setTimeout(() => channel.port2.postMessage(0), ms);
      },
      showPicture: (rgba, width, height) => {
        if (generation !== this._generation) return;
        if (this._canvas.width !== width || this._canvas.height !== height) {
          this._canvas.width = width;
          this._canvas.height = height;
          this._showing = 'none';
        }
        this._context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
        this._show('picture');
        ++this.pictures;
        this.dataset.pictures = String(this.pictures);
      },
      showText: (cells, cursorRow, cursorColumn) => {
        if (generation !== this._generation) return;
        let text = '';
        for (let row = 0; row < 25; ++row) {
          for (let column = 0; column < 80; ++column) text += kCodePage437[cells[row * 80 + column]];
          if (row < 24) text += '\n';
        }
        this._text.textContent = text;
        this._show('text');
      },
    };
  }

  _show(what) {
    if (this._showing === what) return;
    this._showing = what;
    this._canvas.hidden = what !== 'picture';
    this._text.hidden = what !== 'text';
    this._fit();
  }

  // Whole multiples of the picture, as large as the element holds (320x200 at 4:3); the
  // text screen fills the element at 4:3.
  _fit() {
    const box = this._box.getBoundingClientRect();
    if (this._showing === 'picture') {
      const w = this._canvas.width, h = this._canvas.height;
      const tall = w === 320 && h === 200 ? 240 : h;
      let k = Math.floor(Math.min(box.width / w, box.height / tall));
      if (k < 1) k = Math.min(box.width / w, box.height / tall);
      this._canvas.style.width = w * k + 'px';
      this._canvas.style.height = tall * k + 'px';
    } else if (this._showing === 'text') {
      const width = Math.min(box.width, box.height * 4 / 3), height = width * 3 / 4;
      this._text.style.transform = 'none';
      const natural = this._text.getBoundingClientRect();
      if (natural.width > 0 && natural.height > 0)
        this._text.style.transform = 'scale(' + width / natural.width + ',' + height / natural.height + ')';
    }
  }
}

if (!customElements.get('flic-player')) customElements.define('flic-player', FlicPlayer);
export default FlicPlayer;
