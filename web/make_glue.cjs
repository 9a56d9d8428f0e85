// Writes the web player's glue (player-glue.js) as the builds take it, with the code page
// 437 table put in: as the JavaScript module the <flic-player> package ships, or, with
// --script, as a plain script for the app's page that defines FlicrunGlue (the module's
// exports), since the app's code is inline in one classic script.
//   node make_glue.cjs CODE_PAGE_437_JS GLUE OUT [--script]
'use strict';
const fs = require('fs');
const path = require('path');

const [codePagePath, gluePath, outPath, form] = process.argv.slice(2);
if (!outPath || (form && form !== '--script')) {
  console.error('usage: make_glue.cjs CODE_PAGE_437_JS GLUE OUT [--script]');
  process.exit(2);
}
const fail = (text) => {
  console.error('make_glue.cjs: ' + text);
  process.exit(1);
};
const codePage = require(path.resolve(codePagePath));
let text = codePage.inline(fs.readFileSync(gluePath, 'utf8'));
if (form === '--script') {
  // Each `export function NAME` or `export const NAME` becomes a plain declaration inside a
  // function of its own, which returns them all; any other module syntax is refused.
  const names = [];
  text = text.replace(/^export (function|const) ([A-Za-z_$][\w$]*)/gm, (all, kind, name) => {
    names.push(name);
    return kind + ' ' + name;
  });
  if (/^\s*(import|export)\b/m.test(text)) fail(gluePath + ': module syntax other than export function/const');
  text = 'var FlicrunGlue = (function () {\n\'use strict\';\n' + text + '\nreturn { ' + names.join(', ') + ' };\n})();\n';
}
fs.writeFileSync(outPath, text);
