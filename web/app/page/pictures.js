// The pictures the app encodes to flics (GIF, PNG, JPEG, BMP, WebP), decoded by the
// browser's own decoders: WebCodecs ImageDecoder where it has one for the kind (every
// frame, composited as the browser shows it, with its duration), else createImageBitmap (the
// one picture). Defines FlicrunPictures for the page's script.
var FlicrunPictures = (function () {
  'use strict';

  // The kinds of picture the browser decodes for flicpack encode, by their first bytes.
  function typeOf(b) {
    const starts = (...x) => x.every((v, i) => b[i] === v);
    if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
    if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
    if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
    if (starts(0x42, 0x4d)) return 'image/bmp';
    if (starts(0x52, 0x49, 0x46, 0x46) && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
    return null;
  }

  // Every picture of an image as the browser shows it (composited, with its duration),
  // straight RGBA; and how often it plays (0: for ever). `checkCount(n)` is told how many
  // pictures there are before any is decoded (it throws to stop there).
  async function decode(bytes, type, checkCount = () => {}) {
    const frames = [];
    let plays = 1;
    if (typeof ImageDecoder !== 'undefined' && await ImageDecoder.isTypeSupported(type)) {
      const decoder = new ImageDecoder({ data: bytes, type, premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      try {
        await decoder.tracks.ready;
        await decoder.completed;
        const track = decoder.tracks.selectedTrack;
        plays = track.repetitionCount === Infinity ? 0 : track.repetitionCount + 1;
        checkCount(track.frameCount);
        for (let i = 0; i < track.frameCount; ++i) {
          const { image } = await decoder.decode({ frameIndex: i, completeFramesOnly: true });
          try {
            frames.push({ width: image.displayWidth, height: image.displayHeight,
                          rgba: (await rgbaOf(image)).buffer, delay: Math.round((image.duration || 0) / 1000) });
          } finally {
            image.close();
          }
        }
      } finally {
        decoder.close();
      }
    } else {
      const bitmap = await createImageBitmap(new Blob([bytes], { type }), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      frames.push({ width: bitmap.width, height: bitmap.height, rgba: (await rgbaOf(bitmap)).buffer, delay: 0 });
      bitmap.close();
    }
    return { frames, plays };
  }

  async function rgbaOf(image) {
    const w = image.displayWidth || image.width, h = image.displayHeight || image.height;
    const out = new Uint8Array(w * h * 4);
    const format = image.format;
    if (format === 'RGBA' || format === 'RGBX' || format === 'BGRA' || format === 'BGRX') {
      await image.copyTo(out);
      for (let i = 0; i < out.length; i += 4) {
        if (format[0] === 'B') { const t = out[i]; out[i] = out[i + 2]; out[i + 2] = t; }
        if (format[3] === 'X') out[i + 3] = 255;
      }
      return out;
    }
    // Any other layout through a canvas (where partly transparent pixels may lose a little
    // to the canvas's premultiplied store).
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    out.set(g.getImageData(0, 0, w, h).data);
    return out;
  }

  return { type: typeOf, decode };
})();
