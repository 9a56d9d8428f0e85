// The app's download buttons: what each writes (a flicpack command run in the worker, or the
// page's own APNG, videos, JSON and ZIP of frames), as long work that shows its progress,
// saved under the name flicpack would give it. Defines FlicrunDownloadButtons for the page's
// script.

// app: { root, playerTargets, current() (the open file), queue(work) (after what is queued),
// inWorker(f), send(message), progress(fraction), cancelled(), startWork(text), endWork(),
// playing(), say(text), showMessage(text) }.
var FlicrunDownloadButtons = function (app) {
  'use strict';
  const root = app.root;

  function baseName(name) { return name.replace(/\.[^.]*$/, '') || name; }

  // What each download runs: the flicpack command, the file it writes, and its type.
  function downloadOf(kind, f) {
    const base = baseName(f.name);
    switch (kind) {
      case 'gif': return { args: ['gif', f.name, '-o', '/out/' + base + '.gif'], file: base + '.gif', type: 'image/gif' };
      case 'flic': return { args: ['extract', f.name, '-o', '/out/' + base + '.flc'], file: base + '.flc', type: 'application/octet-stream' };
      case 'html': return { args: ['make', '--html', f.name, '-o', '/out/' + base + '.html'], file: base + '.html', type: 'text/html' };
      case 'linux-x86_64': return { args: ['make', '--target', kind, f.name, '-o', '/out/' + base], file: base, type: 'application/octet-stream' };
      case 'linux-arm64': return { args: ['make', '--target', kind, f.name, '-o', '/out/' + base + '-arm64'], file: base + '-arm64', type: 'application/octet-stream' };
      case 'windows-x86_64': return { args: ['make', '--target', kind, f.name, '-o', '/out/' + base + '.exe'], file: base + '.exe', type: 'application/vnd.microsoft.portable-executable' };
    }
    return null;
  }

  function save(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    root.dataset.saved = name;
  }

  // The download's bytes, or a failure in flicpack's words.
  async function produce(kind, f) {
    if (kind === 'apng' || kind === 'webm' || kind === 'mp4') {
      if (!f.complete) throw new Error(f.name + ': the frames are not all played yet');
      if (!f.frames.length) throw new Error(f.name + ': no frames to write');
      const how = { progress: app.progress, cancelled: app.cancelled };
      const bytes = kind === 'apng' ? await FlicrunDownloads.apng(f.frames, f.delays, how)
                                    : await FlicrunDownloads.video(kind, f.frames, f.delays, how);
      const type = { apng: 'image/apng', webm: 'video/webm', mp4: 'video/mp4' }[kind];
      return { bytes, file: baseName(f.name) + (kind === 'apng' ? '.png' : '.' + kind), type };
    }
    if (kind === 'json') return { bytes: new TextEncoder().encode(f.json), file: baseName(f.name) + '.json', type: 'application/json' };
    if (kind === 'zip') {
      if (!f.complete) throw new Error(f.name + ': the frames are not all played yet');
      const files = [];
      for (let i = 0; i < f.frames.length; ++i)
        files.push({ name: baseName(f.name) + '-frames/' + String(i).padStart(5, '0') + '.png', bytes: await FlicrunDownloads.png(f.frames[i]) });
      return { bytes: FlicrunDownloads.zip(files), file: baseName(f.name) + '-frames.zip', type: 'application/zip' };
    }
    const d = downloadOf(kind, f);
    await app.inWorker(f);
    const r = await app.send({ op: 'run', id: f.id, name: f.name, args: d.args, outputs: [d.file] });
    const bytes = r.files[d.file];
    // A plain flic is its own animation: extract says so, and the flic is the file itself.
    if (!bytes && kind === 'flic' && /no animation attached/.test(r.stderr)) return { bytes: f.bytes, file: f.name, type: d.type };
    if (!bytes) throw new Error((r.stderr || r.stdout).trim() || 'flicpack ' + d.args[0] + ' failed (exit status ' + r.status + ')');
    if (r.stderr) app.showMessage(r.stderr.trim());
    return { bytes: new Uint8Array(bytes), file: d.file, type: d.type };
  }

  for (const button of document.querySelectorAll('[data-download]')) {
    const kind = button.dataset.download;
    if (kind === 'webm' || kind === 'mp4') {
      FlicrunDownloads.unsupported(kind).then((why) => {
        if (!why) return;
        button.disabled = true;
        button.title = 'Not here: ' + why;
      });
    }
    if (/^(linux|windows)-|^html$/.test(kind) && !app.playerTargets.has(kind)) {
      button.disabled = true;
      button.title = 'This app was made without the ' + kind + ' player';
    }
    button.addEventListener('click', () => {
      const f = app.current();
      if (!f) return;
      app.queue(async () => {
        try {
          const d = await produceAsWork(kind, f);
          save(d.bytes, d.file, d.type);
          app.say('Wrote ' + d.file + ' (' + d.bytes.length + ' bytes).');
        } catch (e) {
          app.showMessage(e.message);
          app.say('Nothing written.');
        }
      });
    });
  }

  // A download as long work: its progress shown, and the cancel button there while it runs.
  async function produceAsWork(kind, f) {
    root.dataset.state = 'working';
    app.startWork('Writing ' + kind + '\u2026');
    try {
      return await produce(kind, f);
    } finally {
      app.endWork();
      root.dataset.state = app.playing() ? 'playing' : 'paused';
    }
  }

  return { produceAsWork };
};
