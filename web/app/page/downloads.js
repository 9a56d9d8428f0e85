// The app's animated downloads that flicpack's core cannot write in the page (its APNG,
// WebM and MP4 are written by its export module, with zlib, FFmpeg and libwebp, which is not
// built for the web): an APNG written here,
// frame for frame the pictures as the player shows them, and WebM and MP4 (both VP9)
// through the browser's WebCodecs VideoEncoder, put in their containers by the muxers from
// npm (webm-muxer, mp4-muxer) that the app carries inline. Where the browser has no such
// encoder (or the app was built without the muxers) the video buttons say so.
// The PNG frames' ZIP is written here too (PNG files stored as they are). Defines
// FlicrunDownloads for the page's script.
var FlicrunDownloads = (function () {
  'use strict';

  const kCrcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) c = kCrcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    return ~c >>> 0;
  }
  async function zlibOf(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  function concat(parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  // A turn of the page's event loop (not a timer's, which the browser may stretch), taken
  // between frames so that the page draws its progress and hears its cancel button.
  function yieldToPage() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { channel.port1.close(); resolve(); };
      channel.port2.postMessage(0);
    });
  }

  class Cancelled extends Error {
    constructor() { super('cancelled'); }
  }

  const kPngSignature = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

  // One PNG chunk: its length, type, body and CRC.
  function pngChunk(type, body) {
    const out = new Uint8Array(12 + body.length), view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
    return out;
  }

  // The IHDR chunk of 8-bit pictures of `colourType` (2: RGB, 6: RGBA).
  function pngHeader(w, h, colourType) {
    const header = new Uint8Array(13), hv = new DataView(header.buffer);
    hv.setUint32(0, w);
    hv.setUint32(4, h);
    header.set([8, colourType, 0, 0, 0], 8);
    return pngChunk('IHDR', header);
  }

  // An RGBA ImageData's pixels as PNG lines of `channels` (3: RGB, 4: RGBA) bytes a pixel,
  // every line filtered with None (deflate does the rest).
  function pngLines(image, channels) {
    const w = image.width, h = image.height, d = image.data;
    const raw = new Uint8Array((w * channels + 1) * h);
    for (let y = 0, o = 0; y < h; ++y) {
      raw[o++] = 0;
      for (let x = 0; x < w; ++x, o += channels) {
        const i = (y * w + x) * 4;
        raw[o] = d[i]; raw[o + 1] = d[i + 1]; raw[o + 2] = d[i + 2];
        if (channels === 4) raw[o + 3] = d[i + 3];
      }
    }
    return raw;
  }

  // An APNG of `frames` (ImageData, all of one size), each shown `delays[i]` ms; `alpha`
  // keeps their transparency (RGBA), else RGB. Every frame is whole (no regions, no
  // blending), so that each decodes to exactly its picture. `plays`: 0 for ever.
  async function apng(frames, delays, { plays = 0, alpha = false, progress, cancelled } = {}) {
    const w = frames[0].width, h = frames[0].height, channels = alpha ? 4 : 3;
    const chunks = [kPngSignature, pngHeader(w, h, alpha ? 6 : 2)];
    const chunk = (type, body) => chunks.push(pngChunk(type, body));
    const actl = new Uint8Array(8), av = new DataView(actl.buffer);
    av.setUint32(0, frames.length);
    av.setUint32(4, plays);
    chunk('acTL', actl);
    let sequence = 0;
    for (let k = 0; k < frames.length; ++k) {
      await yieldToPage();
      if (cancelled && cancelled()) throw new Cancelled();
      const f = frames[k];
      if (f.width !== w || f.height !== h) throw new Error('the frames are not all of one size');
      const fctl = new Uint8Array(26), fv = new DataView(fctl.buffer);
      fv.setUint32(0, sequence++);
      fv.setUint32(4, w);
      fv.setUint32(8, h);
      // The delay in milliseconds as the fraction n/1000 (a 16-bit numerator: longer
      // delays in hundredths, and at most 655 s).
      let num = Math.max(0, Math.round(delays[k] || 0)), den = 1000;
      if (num > 65535) { num = Math.min(65535, Math.round(num / 10)); den = 100; }
      fv.setUint16(20, num);
      fv.setUint16(22, den);
      fctl[24] = 0;  // dispose: none
      fctl[25] = 0;  // blend: source (the frame replaces what was there)
      chunk('fcTL', fctl);
      const z = await zlibOf(pngLines(f, channels));
      if (k === 0) {
        chunk('IDAT', z);
      } else {
        const body = new Uint8Array(4 + z.length);
        new DataView(body.buffer).setUint32(0, sequence++);
        body.set(z, 4);
        chunk('fdAT', body);
      }
      if (progress) progress((k + 1) / frames.length);
    }
    chunk('IEND', new Uint8Array(0));
    return concat(chunks);
  }

  // An 8-bit RGB PNG of a frame.
  async function png(image) {
    return concat([kPngSignature, pngHeader(image.width, image.height, 2),
                   pngChunk('IDAT', await zlibOf(pngLines(image, 3))), pngChunk('IEND', new Uint8Array(0))]);
  }
  // A ZIP that stores its files as they are (PNGs are compressed already).
  function zip(files) {
    const parts = [], central = [];
    let offset = 0;
    for (const { name, bytes } of files) {
      const n = new TextEncoder().encode(name), crc = crc32(bytes);
      const local = new Uint8Array(30 + n.length), lv = new DataView(local.buffer);
      lv.setUint32(0, 0x04034b50, true); lv.setUint16(4, 20, true); lv.setUint16(6, 0x0800, true);
      lv.setUint32(14, crc, true); lv.setUint32(18, bytes.length, true); lv.setUint32(22, bytes.length, true);
      lv.setUint16(26, n.length, true);
      local.set(n, 30);
      const entry = new Uint8Array(46 + n.length), cv = new DataView(entry.buffer);
      cv.setUint32(0, 0x02014b50, true); cv.setUint16(4, 20, true); cv.setUint16(6, 20, true);
      cv.setUint16(8, 0x0800, true); cv.setUint32(16, crc, true); cv.setUint32(20, bytes.length, true);
      cv.setUint32(24, bytes.length, true); cv.setUint16(28, n.length, true); cv.setUint32(42, offset, true);
      entry.set(n, 46);
      parts.push(local, bytes);
      central.push(entry);
      offset += local.length + bytes.length;
    }
    const size = central.reduce((k, e) => k + e.length, 0);
    const end = new Uint8Array(22), ev = new DataView(end.buffer);
    ev.setUint32(0, 0x06054b50, true); ev.setUint16(8, files.length, true); ev.setUint16(10, files.length, true);
    ev.setUint32(12, size, true); ev.setUint32(16, offset, true);
    return concat([...parts, ...central, end]);
  }

  // The codecs the app writes: its WebCodecs name, the muxer's, and the muxer.
  const kVideo = {
    webm: { codec: 'vp09.00.10.08', muxerCodec: 'V_VP9', muxer: () => typeof WebMMuxer !== 'undefined' && WebMMuxer },
    // VP9 in MP4 as well: Chromium's H.264 encoder takes no fixed quantizer, and at any rate
    // it has it leaves these pictures near 32 dB.
    mp4: { codec: 'vp09.00.10.08', muxerCodec: 'vp9', muxer: () => typeof Mp4Muxer !== 'undefined' && Mp4Muxer },
  };

  // Each pixel becomes 2x2: the encoders keep one colour for each 2x2 block (4:2:0), which
  // smears pictures whose neighbouring pixels differ in colour (dithering, pixel art) down to
  // some 15 dB; doubled, every block is one pixel of the flic and its colour holds. (It also
  // keeps the pixels sharp in players that scale smoothly, and makes every side even, as
  // H.264 wants.)
  const kScale = 2;

  const kQuantizer = { webm: { vp9: { quantizer: 8 } }, mp4: { vp9: { quantizer: 8 } } };

  function encoderConfig(kind, width, height) {
    const w = width * kScale, h = height * kScale;
    // A fixed fine quantizer, not a rate: these are pictures with hard edges that any lean
    // rate smears; at this one they come back at 40 dB or more.
    const c = { codec: kVideo[kind].codec, width: w, height: h, bitrateMode: 'quantizer',
                latencyMode: 'quality' };
    return c;
  }

  // Why `kind` cannot be written here, or '' when it can.
  async function unsupported(kind, width = 320, height = 200) {
    const v = kVideo[kind];
    if (!v) return 'no such video';
    if (typeof VideoEncoder === 'undefined') return 'this browser has no WebCodecs VideoEncoder';
    if (!v.muxer()) return 'this app was built without the ' + kind + ' muxer';
    try {
      const s = await VideoEncoder.isConfigSupported(encoderConfig(kind, width, height));
      if (!s.supported) return 'this browser has no ' + 'VP9' + ' encoder';
    } catch (e) {
      return 'this browser has no ' + 'VP9' + ' encoder (' + e.message + ')';
    }
    return '';
  }

  // A video of `frames`, each shown `delays[i]` ms (timestamps in microseconds, so that
  // the flic's own timing holds, however uneven).
  async function video(kind, frames, delays, { progress, cancelled } = {}) {
    const why = await unsupported(kind, frames[0].width, frames[0].height);
    if (why) throw new Error(kind + ': ' + why);
    const config = encoderConfig(kind, frames[0].width, frames[0].height);
    const M = kVideo[kind].muxer();
    const muxer = new M.Muxer({
      target: new M.ArrayBufferTarget(),
      video: { codec: kVideo[kind].muxerCodec, width: config.width, height: config.height },
      ...(kind === 'mp4' ? { fastStart: 'in-memory' } : {}),
      firstTimestampBehavior: 'offset',
    });
    let failure = null;
    const encoder = new VideoEncoder({
      output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
      error: (e) => { failure = e; },
    });
    encoder.configure(config);
    const canvas = new OffscreenCanvas(config.width, config.height);
    const g = canvas.getContext('2d', { alpha: false });
    g.imageSmoothingEnabled = false;
    const source = new OffscreenCanvas(frames[0].width, frames[0].height);
    const sg = source.getContext('2d', { alpha: false });
    let at = 0;
    try {
      for (let k = 0; k < frames.length; ++k) {
        await yieldToPage();
        if (failure) throw failure;
        if (cancelled && cancelled()) throw new Cancelled();
        const f = frames[k];
        if (f.width !== source.width || f.height !== source.height) throw new Error('the frames are not all of one size');
        sg.putImageData(f, 0, 0);
        g.drawImage(source, 0, 0, config.width, config.height);
        const duration = Math.max(1, Math.round(delays[k] || 0)) * 1000;
        const frame = new VideoFrame(canvas, { timestamp: at, duration });
        at += duration;
        encoder.encode(frame, { keyFrame: k % 60 === 0, ...kQuantizer[kind] });
        frame.close();
        // The encoder's queue is kept short, so that memory stays bounded and the progress
        // is the encoder's, not the page's.
        while (encoder.encodeQueueSize > 4) await new Promise((r) => setTimeout(r, 1));
        if (progress) progress((k + 1) / frames.length);
      }
      await encoder.flush();
      if (failure) throw failure;
    } finally {
      if (encoder.state !== 'closed') encoder.close();
    }
    muxer.finalize();
    return new Uint8Array(muxer.target.buffer);
  }

  return { apng, png, zip, video, unsupported, Cancelled };
})();
