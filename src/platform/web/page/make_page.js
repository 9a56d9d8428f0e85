// Writes the web player's page template: the shell with the style, the player (the
// emscripten module and its WebAssembly as base64) and the front end inline, and a
// Content-Security-Policy that allows exactly that script and style and no connection.
// flicpack fills in the title, the options and the animation at the markers left in it.
//   node make_page.js SHELL STYLE FRONT PLAYER_JS PLAYER_WASM OUT
'use strict';
const fs = require('fs');
const crypto = require('crypto');
const codePage = require('./code_page_437.js');

const [shellPath, stylePath, frontPath, playerPath, wasmPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: make_page.js SHELL STYLE FRONT PLAYER_JS PLAYER_WASM OUT');
  process.exit(2);
}
const read = (p) => fs.readFileSync(p, 'utf8');
const fail = (text) => {
  console.error('make_page.js: ' + text);
  process.exit(1);
};

const kFilled = ['@FLICRUN_TITLE@', '@FLICRUN_OPTIONS@', '@FLICRUN_ANIMATION@'];
const style = read(stylePath).trim();
// The player's code may not end the script element early, nor carry a marker.
const script = read(playerPath).replace(/<\/(script)/gi, '<\\/$1') + '\n' + codePage.inline(read(frontPath));
for (const text of [style, script]) {
  if (/<\/(script|style)|<!--/i.test(text)) fail('the inline code holds markup');
  if (kFilled.some((m) => text.includes(m)) || /@[A-Z]+@/.test(text)) fail('the inline code holds a marker');
}
const hash = (text) => "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";
const csp = [
  "default-src 'none'",
  'script-src ' + hash(script) + " 'wasm-unsafe-eval'",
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
fill('@WASM@', fs.readFileSync(wasmPath).toString('base64'));
fill('@SCRIPT@', script);
for (const m of kFilled) if (page.split(m).length !== 2) fail('the page must hold ' + m + ' once');
fs.writeFileSync(outPath, page);
