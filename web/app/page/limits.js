// flicpack's limits, applied by the page before it reads a file or has the browser decode a
// picture, in flicpack's own words: the worker is never handed what flicpack would refuse
// unread, and the browser never decodes a picture flicpack would not take. (The core checks
// again what reaches it; the worker's deadline is the last guard.) Files flicpack reads and
// the app's core cannot hold are refused unread too, in the app's words. Defines
// FlicrunLimits for the page's script.
var FlicrunLimits = (function () {
  'use strict';

  // flicpack's largest input (services/files.cpp): what a flic's 32-bit size field and a
  // self-playing file's trailer can state; and a page's, its base64 and markup.
  const kLargestInput = 0xFFFFFFFF;
  const kLargestInputWhy = 'the most a flic or a self-playing file can state, and more than flicpack takes of an image';
  const kLargestPage = Math.floor((kLargestInput + 2) / 3) * 4 + 64 * 1024 * 1024;
  const kLargestPageWhy = 'the most a page of flicpack\'s can hold';
  // The app's own: its core has 2 GiB of memory, and holds a file twice over while it
  // reads it (flicpack info runs out of memory on a file of 1 GiB there); browsers read no
  // more than 2 GiB of a file into the page either.
  const kLargestInApp = 1024 * 1024 * 1024;
  // flicpack encode's (common/encoding.cpp): a flic's frame count, and the pictures the
  // player shows, unless the pictures are scaled to fit (then the readers' own 64
  // megapixels).
  const kMostPictures = 65535;
  const kShownPixels = 1024 * 768;
  const kShownWhy = 'larger than the player shows (at most 1024x768 pixels); scale it with --fit, or write it anyway with --force';
  const kReadPixels = 64 * 1024 * 1024;
  const kReadWhy = 'larger than flicpack takes';

  // Why `file` (a File) is not to be read, in the words flicpack info says it with, or ''.
  // A file that starts as markup may be a page, which may be larger. What flicpack would
  // read and the app cannot hold is refused in the app's words.
  async function inputRefusal(file, name) {
    const inApp = name + ': larger than ' + kLargestInApp + ' bytes, the most the app reads (its core has 2 GiB ' +
                  'of memory and holds a file twice over); flicpack itself reads it';
    if (file.size <= kLargestInApp) return '';
    if (file.size <= kLargestInput) return inApp;
    const start = new TextDecoder('latin1').decode(await file.slice(0, 4096).arrayBuffer());
    const page = /^[ \t\r\n\xEF\xBB\xBF]*</.test(start);
    const [bytes, why] = page ? [kLargestPage, kLargestPageWhy] : [kLargestInput, kLargestInputWhy];
    if (file.size <= bytes) return inApp;
    return 'flicpack info: ' + name + ': larger than ' + bytes + ' bytes, ' + why + '; stopped reading there';
  }

  const le16 = (b, i) => b[i] | b[i + 1] << 8;
  const be16 = (b, i) => b[i] << 8 | b[i + 1];
  const be32 = (b, i) => (b[i] << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]) >>> 0;
  const le32 = (b, i) => (b[i] | b[i + 1] << 8 | b[i + 2] << 16 | b[i + 3] << 24) >>> 0;

  // The size a picture file declares, as flicpack's reader of that kind takes it (a GIF's
  // screen enlarged to hold its first image), and what flicpack calls it; null where its
  // header does not say (the browser's decoder and the core have their say then).
  function declaredSize(b, type) {
    if (type === 'image/gif' && b.length >= 13) {
      let width = le16(b, 6), height = le16(b, 8);
      let at = 13 + (b[10] & 0x80 ? 3 << ((b[10] & 7) + 1) : 0);
      while (at < b.length) {
        if (b[at] === 0x2c && at + 9 <= b.length) {
          width = Math.max(width, le16(b, at + 1) + le16(b, at + 5));
          height = Math.max(height, le16(b, at + 3) + le16(b, at + 7));
          break;
        }
        if (b[at] !== 0x21) break;
        at += 2;  // the extension's introducer and label, then its blocks
        while (at < b.length && b[at] !== 0) at += b[at] + 1;
        ++at;
      }
      return { width, height, what: 'screen' };
    }
    if (type === 'image/png' && b.length >= 24) return { width: be32(b, 16), height: be32(b, 20), what: 'picture' };
    if (type === 'image/bmp' && b.length >= 26) {
      if (le32(b, 14) === 12) return { width: le16(b, 18), height: le16(b, 20), what: 'picture' };
      return { width: le32(b, 18) | 0, height: Math.abs(le32(b, 22) | 0), what: 'picture' };
    }
    if (type === 'image/jpeg') {
      for (let at = 2; at + 9 <= b.length && b[at] === 0xff;) {
        const marker = b[at + 1];
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
          return { width: be16(b, at + 7), height: be16(b, at + 5), what: 'picture' };
        if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; }
        at += 2 + be16(b, at + 2);
      }
      return null;
    }
    if (type === 'image/webp' && b.length >= 30) {
      const chunk = String.fromCharCode(b[12], b[13], b[14], b[15]);
      if (chunk === 'VP8X') return { width: (b[24] | b[25] << 8 | b[26] << 16) + 1, height: (b[27] | b[28] << 8 | b[29] << 16) + 1, what: 'picture' };
      if (chunk === 'VP8 ') return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff, what: 'picture' };
      if (chunk === 'VP8L') {
        const bits = le32(b, 21);
        return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1, what: 'picture' };
      }
    }
    return null;
  }

  // Why flicpack encode would not take the picture file `bytes` of `type` (with its
  // command line `options`), in its words, or ''.
  function pictureRefusal(name, bytes, type, options) {
    const size = declaredSize(bytes, type);
    if (!size || !(size.width > 0 && size.height > 0)) return '';
    const fitted = options.includes('--fit') || options.includes('--force');
    const [most, why] = fitted ? [kReadPixels, kReadWhy] : [kShownPixels, kShownWhy];
    if (size.width * size.height <= most) return '';
    return 'flicpack encode: ' + name + ': its ' + size.what + ' of ' + size.width + 'x' + size.height + ' pixels is ' + why;
  }

  // Why flicpack encode would not take `count` pictures of `name` (`animated`: the images
  // of one file, else stills), or ''.
  function countRefusal(name, count, animated) {
    if (count <= kMostPictures) return '';
    return 'flicpack encode: ' + name + ': ' + (animated ? 'its images make ' : 'it makes ') + count +
           ' pictures, more than the ' + kMostPictures + ' a flic holds';
  }

  // A refusal in flicpack's words, to be said as it is.
  class Refused extends Error {}

  return { inputRefusal, pictureRefusal, countRefusal, declaredSize, Refused };
})();
