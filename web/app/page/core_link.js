// The app's link to its core: flicpack's code (WebAssembly) in a Web Worker made in the
// page. Each request is a message answered once; the frames of a render come as messages of
// their own. A request that runs past the deadline (a hostile file may make the core work
// for ever) ends the worker, fails what waits for it, and starts a fresh one, as a cancel
// does; so does a crash of the core (a trap, an abort, its memory run out), at once, in the
// words the worker says it in. Defines FlicrunCore for the page's script.
var FlicrunCore = (function () {
  'use strict';

  // `source`: the worker's script; `wasm`: the core's WebAssembly; `players()`: the files
  // the core plays and makes self-playing programs with ({ file, bytes }), asked for once
  // the worker is compiling the core, which they need not wait for. `onFrame(message)`
  // takes each frame; `onRestart()` is told that a fresh worker has none of the files
  // handed to the one before. A request fails with an Error whose `said` is true where its
  // message is whole words to show as they are (flicpack's, or a crash's), and whose
  // `crashed` is true where the core crashed.
  function connect({ source, wasm, players, onFrame, onRestart }) {
    let worker = null, ready = null, sequence = 0, startedOnce = false;
    // A request that runs longer than this is ended with its worker.
    let deadlineMs = 120000;
    const waiting = new Map();

    function start() {
      startedOnce = false;
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      worker = new Worker(url);
      URL.revokeObjectURL(url);
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.frameOf !== undefined) {
          if (onFrame) onFrame(m);
          return;
        }
        const w = waiting.get(m.reply);
        if (!w) return;
        waiting.delete(m.reply);
        clearTimeout(w.timer);
        if (m.ok) w.resolve(m.value);
        else w.reject(failure(m.error, m.said, m.crashed));
        // The core's memory is not to be trusted after a crash: a fresh one for what comes.
        if (m.crashed) restart(m.error, true);
      };
      // The worker failed outside a request's handling (or could not start): what waits
      // fails now, and a fresh worker takes what comes, unless it was the start that failed.
      worker.onerror = (event) => {
        event.preventDefault();
        const what = 'flicpack: the app\'s core failed (' + (event.message || 'its worker stopped') + ') and was started again';
        if (startedOnce) restart(what, true);
        else failAll(failure(event.message || 'the worker failed'));
      };
      // Starting has no deadline: it is the same work for every file.
      const started = send({ op: 'start', wasm: wasm.slice().buffer }, [], false);
      const given = send({ op: 'players', players: players().map((p) => ({ file: p.file, bytes: p.bytes.slice().buffer })) },
                         [], false);
      ready = Promise.all([started, given]);
      ready.then(() => { startedOnce = true; }, () => {});  // failures said where the work waiting for it fails
      return ready;
    }

    function failure(message, said = false, crashed = false) {
      return Object.assign(new Error(message), { said: Boolean(said), crashed: Boolean(crashed) });
    }

    function failAll(error) {
      for (const w of waiting.values()) {
        clearTimeout(w.timer);
        w.reject(error);
      }
      waiting.clear();
    }

    // The worker is ended (overrun, cancel, crash) and a new one started; what waits fails
    // with `reason` (`crashed`: whole words of a crash).
    function restart(reason, crashed = false) {
      worker.terminate();
      failAll(failure(reason, crashed, crashed));
      if (onRestart) onRestart();
      return start();
    }

    // The answer to `message` (its value, or an Error of the core's words); `bounded`
    // requests are held to the deadline.
    function send(message, transfer, bounded = true) {
      const seq = ++sequence;
      message.seq = seq;
      return new Promise((resolve, reject) => {
        const timer = bounded ? setTimeout(() => {
          restart('it took longer than ' + deadlineMs / 1000 + ' seconds and was stopped');
        }, deadlineMs) : 0;
        waiting.set(seq, { resolve, reject, timer });
        worker.postMessage(message, transfer || []);
      });
    }

    start();
    return {
      send,
      restart,
      // Settles when the worker that runs now has started and holds the players (or failed to).
      ready: () => ready,
      setDeadline: (ms) => { deadlineMs = ms; },
    };
  }

  return { connect };
})();
