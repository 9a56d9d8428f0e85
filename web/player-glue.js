// The page's side of the web player, as the <flic-player> element and the app both run it:
// the player's keys, its command line as a DOS keyboard typed it, its text screen, its
// waits, the picture's whole-multiple size, and one run of the player on an animation.
// A JavaScript module for the element; the app's build puts it inline as FlicrunGlue.

// The VGA text mode's character set (code page 437), byte by byte: the player's messages
// and its end screen.
export const kCodePage437 = @CODE_PAGE_437@;

// The keys that arrive as 0 and a second code (the scan code), as on the PC keyboard.
const kExtendedKeys = {
  ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
  PageUp: 73, PageDown: 81, Insert: 82, Delete: 83, F12: 134,
};

// The codes the player reads for a key (one, or 0 and the scan code), or null for a key
// it has no use for.
export function keyCodes(event) {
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
export function codePageBytes(text) {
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

// The text screen's 80x25 cells as lines of text.
export function textOfCells(cells) {
  let text = '';
  for (let row = 0; row < 25; ++row) {
    for (let column = 0; column < 80; ++column) text += kCodePage437[cells[row * 80 + column]];
    if (row < 24) text += '\n';
  }
  return text;
}

// The text screen, its lines as the font sets them, stretched to fill `box` at 4:3.
export function fitText(view, box) {
  const width = Math.min(box.width, box.height * 4 / 3), height = width * 3 / 4;
  view.style.transform = 'none';
  const natural = view.getBoundingClientRect();
  if (natural.width > 0 && natural.height > 0)
    view.style.transform = 'scale(' + width / natural.width + ',' + height / natural.height + ')';
}

// The picture's size on the screen: the largest whole multiple of it that fits `box`
// (a fraction only where not even one does), its lines shown as `shownHeight` (the lines
// the player's window shows it at, its shape: 240 for 320x200), or as they are.
export function wholeMultiple(width, height, box, shownHeight = height) {
  const tall = shownHeight > 0 ? shownHeight : height;
  let k = Math.floor(Math.min(box.width / width, box.height / tall));
  if (k < 1) k = Math.min(box.width / width, box.height / tall);
  return { width: width * k, height: tall * k };
}

// The player's waits: `sleep(ms, wake)` calls `wake` after `ms` (at once for 0 or less),
// `wakeNow()` ends the wait there is. Wake-ups come as messages, not timer callbacks: a
// chain of timers set from timers is held to 4 ms steps by the browser, messages are not.
export function playerWaits() {
  const channel = new MessageChannel();
  let pendingWake = null;
  channel.port1.onmessage = () => {
    const wake = pendingWake;
    pendingWake = null;
    if (wake) wake();
  };
  return {
    sleep: (ms, wake) => {
      pendingWake = wake;
      if (ms <= 0) channel.port2.postMessage(0);
      else setTimeout(() => channel.port2.postMessage(0), ms);
    },
    wakeNow: () => channel.port2.postMessage(0),
  };
}

// A run of the player `module` (a FlicrunPlayer of its own) on the animation `bytes` with
// the command line `options`: the animation and the line are put in its memory here (an
// Error where there is no room), `start()` plays and resolves to the exit code, and frees
// them at the end.
export function preparePlayer(module, bytes, options) {
  const animation = module._malloc(Math.max(1, bytes.length));
  if (!animation) throw new Error('no memory for the animation (' + bytes.length + ' bytes)');
  module.HEAPU8.set(bytes, animation);
  const line = codePageBytes(options);
  const linePointer = module._malloc(line.length + 1);
  module.HEAPU8.set(line, linePointer);
  const d = new Date();
  const day = ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
  return {
    start: async () => {
      try {
        return await module.ccall('flicrun_web_run', 'number',
                                  ['number', 'number', 'number', 'number', 'number', 'number'],
                                  [animation, bytes.length, linePointer, line.length, performance.now(), day],
                                  { async: true });
      } finally {
        module._free(linePointer);
        module._free(animation);
      }
    },
  };
}
