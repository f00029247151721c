// The web page's cost: the size of all its files gzipped, and the time
// from a click on "Convert" to the finished download for the largest
// input (65,520 bytes), against the native kalvars on the same machine.
// Arguments: the built site, the native kalvars. Uses the puppeteer-core
// that tests/web installs (npm ci there) and Debian's chromium.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const [site, kalvars] = process.argv.slice(2);
const rounds = 20;

let total = 0;
for (const name of fs.readdirSync(site)) {
  const size = zlib.gzipSync(fs.readFileSync(path.join(site, name)), { level: 9 }).length;
  console.log(`${name.padEnd(12)} ${String(size).padStart(7)} bytes gzipped`);
  total += size;
}
console.log(`page in all   ${String(total).padStart(6)} bytes gzipped (at most 204800)`);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'korbo-bench-'));
const input = path.join(work, 'world.bin');
fs.writeFileSync(input, Buffer.alloc(65520, 0x5a));

let started = process.hrtime.bigint();
for (let i = 0; i < rounds; ++i) {
  spawnSync(kalvars, ['world.bin', '86'], { cwd: work, detached: true });
}
const nativeMs = Number(process.hrtime.bigint() - started) / 1e6 / rounds;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
  const file = path.join(site, request.url === '/' ? 'index.html' : path.basename(request.url));
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
  response.end(fs.existsSync(file) ? fs.readFileSync(file) : '');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run',
  '--disable-dev-shm-usage'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.KORBO_CHROMIUM ?? '/usr/bin/chromium', headless: true, args,
  userDataDir: path.join(work, 'profile'),
});
const session = await browser.target().createCDPSession();
await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: work, eventsEnabled: true });
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'networkidle0' });
const picker = await page.evaluateHandle(() => document.getElementById('convert-file'));
await picker.asElement().uploadFile(input);

let webMs = 0;
for (let i = 0; i < rounds; ++i) {
  const done = new Promise((resolve) => {
    const listen = (event) => {
      if (event.state !== 'completed') return;
      session.off('Browser.downloadProgress', listen);
      resolve();
    };
    session.on('Browser.downloadProgress', listen);
  });
  await page.$eval('#convert-result', (where) => where.replaceChildren());
  started = process.hrtime.bigint();
  await page.click('::-p-aria([name="Convert"][role="button"])');
  const link = await page.waitForSelector('::-p-aria([name="Download world.85s"][role="link"])');
  await link.click();
  await done;
  webMs += Number(process.hrtime.bigint() - started) / 1e6;
}
webMs /= rounds;
console.log(`click on Convert to finished download, 65520 bytes: ${webMs.toFixed(1)} ms`);
console.log(`native kalvars on the same input, start to exit:    ${nativeMs.toFixed(1)} ms`);
await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
