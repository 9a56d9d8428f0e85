// <flic-player src="intro.flc" options="/L2">: plays a FLI/FLC animation in any page as
// the flicrun player shows it (the same player, compiled to WebAssembly), sized by CSS with
// whole-multiple scaling, the player's keys while it has the focus, and events for the end
// of play ("ended", with the player's exit code) and for what keeps it from playing
// ("error"). Several on one page each run a player of their own.
import FlicrunPlayer from './flicrun-player.js';
import { keyCodes, textOfCells, fitText, wholeMultiple, playerWaits, preparePlayer } from './player-glue.js';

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
    this._shapeHeight = 0;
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
    let run;
    try {
      run = preparePlayer(module, bytes, this.getAttribute('options') || '');
    } catch (e) {
      this._setState('failed', { message: e.message });
      return;
    }
    this._playing = true;
    this._setState('playing');
    let code;
    try {
      code = await run.start();
    } catch (e) {
      this._playing = false;
      if (generation === this._generation) this._setState('failed', { message: String(e && e.message || e) });
      return;
    }
    this._playing = false;
    if (generation === this._generation) this._setState('ended', { exitCode: code });
  }

  // The page's side of the player's console for one run: clock, waits, pictures, text.
  _page(generation) {
    const waits = playerWaits();
    return {
      now: () => performance.now(),
      sleep: waits.sleep,
      // With the lines the player's window shows the picture at (its shape).
      showPicture: (rgba, width, height, shapeHeight) => {
        if (generation !== this._generation) return;
        if (this._canvas.width !== width || this._canvas.height !== height || this._shapeHeight !== shapeHeight) {
          this._canvas.width = width;
          this._canvas.height = height;
          this._shapeHeight = shapeHeight;
          this._showing = 'none';
        }
        this._context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
        this._show('picture');
        ++this.pictures;
        this.dataset.pictures = String(this.pictures);
      },
      showText: (cells, cursorRow, cursorColumn) => {
        if (generation !== this._generation) return;
        this._text.textContent = textOfCells(cells);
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

  // Whole multiples of the picture at the player's shape of it, as large as the element
  // holds; the text screen fills the element at 4:3.
  _fit() {
    const box = this._box.getBoundingClientRect();
    if (this._showing === 'picture') {
      const size = wholeMultiple(this._canvas.width, this._canvas.height, box, this._shapeHeight);
      this._canvas.style.width = size.width + 'px';
      this._canvas.style.height = size.height + 'px';
    } else if (this._showing === 'text') {
      fitText(this._text, box);
    }
  }
}

if (!customElements.get('flic-player')) customElements.define('flic-player', FlicPlayer);
export default FlicPlayer;
