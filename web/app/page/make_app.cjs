// Writes the app's page template: the shell with the style and the page's script inline,
// the core (emscripten's module and the worker, as one script for the worker, and its
// WebAssembly) as base64 data, and a Content-Security-Policy that allows exactly that
// script and style, WebAssembly, a worker made in the page, and no connection.
// flicpack app fills in the players at the marker left in it.
//   node make_app.cjs SHELL STYLE APP WORKER CORE_JS CORE_WASM PLAYER_JS PLAYER_WASM OUT [SCRIPT...]
// Each SCRIPT (the player's glue, the link to the core, the pictures' decoding, the downloads'
// code and their muxers) goes inline before the page's own, in the order given.
'use strict';
const fs = require('fs');
const crypto = require('crypto');

const [shellPath, stylePath, appPath, workerPath, corePath, wasmPath, playerPath, playerWasmPath, outPath,
       ...extraPaths] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: make_app.cjs SHELL STYLE APP WORKER CORE_JS CORE_WASM PLAYER_JS PLAYER_WASM OUT');
  process.exit(2);
}
const read = (p) => fs.readFileSync(p, 'utf8');
const fail = (text) => {
  console.error('make_app.cjs: ' + text);
  process.exit(1);
};

const style = read(stylePath).trim();
// The web player's module (it defines FlicrunPlayer), the downloads' scripts, then the page's
// own script; each ended with a semicolon, so that none runs into the next (a script that
// ends in `f(x)` would call the next one's opening parenthesis).
const script = [playerPath, ...extraPaths].map((p) => read(p).replace(/<\/(script)/gi, '<\\/$1')).join('\n;\n') +
    '\n;\n' + read(appPath);
for (const text of [style, script]) {
  if (/<\/(script|style)|<!--/i.test(text)) fail('the inline code holds markup');
  if (/@[A-Z_]+@/.test(text)) fail('the inline code holds a marker');
}
const core = read(corePath) + '\n' + read(workerPath);
const hash = (text) => "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";
const csp = [
  "default-src 'none'",
  'script-src ' + hash(script) + " 'wasm-unsafe-eval'",
  'worker-src blob:',
  'style-src ' + hash(style),
  "img-src 'none'", "connect-src 'none'", "base-uri 'none'", "form-action 'none'",
].join('; ');

let page = read(shellPath);
const fill = (marker, text) => {
  if (page.split(marker).length !== 2) fail('the shell must hold ' + marker + ' once');
  const at = page.indexOf(marker);
  page = page.slice(0, at) + text + page.slice(at + marker.length);
};
fill('@CSP@', csp);
fill('@STYLE@', style);
fill('@CORE@', Buffer.from(core, 'utf8').toString('base64'));
fill('@WASM@', fs.readFileSync(wasmPath).toString('base64'));
fill('@PLAYER_WASM@', fs.readFileSync(playerWasmPath).toString('base64'));
fill('@SCRIPT@', script);
if (page.split('@FLICRUN_PLAYERS@').length !== 2) fail('the page must hold @FLICRUN_PLAYERS@ once');
fs.writeFileSync(outPath, page);
