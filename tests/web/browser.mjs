// What the page's tests and its benchmark share: the site served on
// 127.0.0.1 on a free port, Debian's Chromium started headless, and the
// downloads caught through the DevTools protocol.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };

// Serves the site's files under base; every path asked for is noted in
// requested, every one answered 404 in missing. Gives the origin and the
// server, to close. host may make korbo.wasm served as a simple host does
// (wasmType), or not at all (noWasm).
export async function serveSite(site, base, host = {}) {
  const requested = [];
  const missing = [];
  const server = http.createServer((request, response) => {
    requested.push(request.url);
    if (host.noWasm && request.url.includes('korbo.wasm')) {
      missing.push(request.url);
      response.writeHead(404).end();
      return;
    }
    const name = request.url.startsWith(base) ? request.url.slice(base.length).split('?')[0] || 'index.html' : null;
    const file = name && !name.includes('..') ? path.join(site, name) : null;
    if (!file || !fs.existsSync(file)) {
      missing.push(request.url);
      response.writeHead(404).end();
      return;
    }
    const type = path.extname(file) === '.wasm' && host.wasmType ? host.wasmType : types[path.extname(file)];
    response.writeHead(200, { 'Content-Type': type ?? 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, requested, missing, origin: `http://127.0.0.1:${server.address().port}` };
}

// The full path puppeteer needs: KORBO_CHROMIUM, or the first chromium on
// PATH.
function chromium() {
  if (process.env.KORBO_CHROMIUM) return process.env.KORBO_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const file = path.join(folder, 'chromium');
    if (folder !== '' && fs.existsSync(file)) return file;
  }
  return 'chromium';
}

export function launchChromium(profile) {
  // Without the background services it tries to reach the network, which
  // is closed here; /dev/shm is small in containers.
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];
  // Chromium will not start as root without this; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium(), headless: true, args, userDataDir: profile });
}

// Downloads land in folder under their guid. Gives a function that runs
// a click and waits for the one download it starts: its name and bytes.
export async function catchDownloads(browser, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const session = await browser.target().createCDPSession();
  const names = new Map();
  let arrived = null;
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' || arrived === null) return;
    arrived({ name: names.get(event.guid), bytes: fs.readFileSync(path.join(folder, event.guid)) });
    arrived = null;
  });
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  return (click) => new Promise((resolve, reject) => {
    arrived = resolve;
    setTimeout(() => reject(new Error('no download arrived')), 20000).unref();
    click().catch(reject);
  });
}
