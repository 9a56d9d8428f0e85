// The app's "in the player" mode: the web player itself plays the open animation on the
// app's screen, with its own keys and options, as a self-playing page would. Defines
// FlicrunInPlayer for the page's script, which hands it the screen and the ways to the
// worker it needs.

// page: { canvas, context, screenBox, textView, root, playerWasm, showAt(width, height,
// shape), showMessage(text), stopFrames(), animationOf(f) (a promise of the bytes the
// player plays), options() (the player's options as typed) }.
var FlicrunInPlayer = function (page) {
  'use strict';
  const { canvas, context, screenBox, textView, root, playerWasm, showAt, showMessage } = page;
  let run = null, runs = 0;

  function showText(cells) {
    textView.textContent = FlicrunGlue.textOfCells(cells);
    canvas.hidden = true;
    textView.hidden = false;
    FlicrunGlue.fitText(textView, screenBox.getBoundingClientRect());
  }
  // Ends the player that runs (as Esc ends it), and shows the app's frames again.
  function endPlayer() {
    if (run && run.playing) {
      // Its waits end at once, so that it sees the Esc now.
      run.ending = true;
      run.module._flicrun_web_key(27, -1);
      if (run.wakeNow) run.wakeNow();
    }
    run = null;
    textView.hidden = true;
    canvas.hidden = false;
  }

  async function startPlayer(f) {
    endPlayer();
    page.stopFrames();
    const mine = { playing: false, module: null, number: ++runs };
    run = mine;
    root.dataset.player = 'starting';
    let bytes;
    try {
      bytes = await page.animationOf(f);
    } catch (e) {
      showMessage(e.message);
      return;
    }
    const waits = FlicrunGlue.playerWaits();
    mine.wakeNow = waits.wakeNow;
    let pictures = 0;
    const pagePart = {
      now: () => performance.now(),
      sleep: (ms, wake) => waits.sleep(mine.ending ? 0 : ms, wake),
      showPicture: (rgba, width, height, shape) => {
        if (run !== mine) return;
        showAt(width, height, shape);
        context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
        canvas.hidden = false;
        textView.hidden = true;
        root.dataset.playerPictures = String(++pictures);
      },
      showText: (cells) => { if (run === mine) showText(cells); },
    };
    const module = await FlicrunPlayer({ wasmBinary: playerWasm, flicrunPage: pagePart });
    if (run !== mine) return;
    mine.module = module;
    let play;
    try {
      play = FlicrunGlue.preparePlayer(module, bytes, page.options());
    } catch (e) {
      showMessage(e.message);
      return;
    }
    mine.playing = true;
    root.dataset.player = 'playing';
    root.dataset.playerPictures = '0';
    screenBox.focus();
    // The play goes on by itself: the app's other work does not wait for its end.
    play.start()
        .catch(() => 'failed')
        .then((code) => {
          mine.playing = false;
          if (run !== mine) return;
          root.dataset.player = 'ended';
          root.dataset.playerExit = String(code);
        });
  }

  // While the player plays, the keys on its screen are the player's.
  screenBox.addEventListener('keydown', (event) => {
    if (!run || !run.playing) return;
    const codes = FlicrunGlue.keyCodes(event);
    if (!codes) return;
    event.preventDefault();
    event.stopPropagation();
    run.module._flicrun_web_key(codes[0], codes.length > 1 ? codes[1] : -1);
  });

  return {
    start: startPlayer,
    // Whether a player runs or is starting; and whether it plays (its keys are its own).
    active: () => run !== null,
    playing: () => Boolean(run && run.playing),
    end: endPlayer,
  };
};
