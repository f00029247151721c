// The web page's cost: the size of all its files gzipped, and the time
// from a click on "Convert" to the finished download for the largest
// input (65,520 bytes), against the native kalvars on the same machine.
// Arguments: the built site, the native kalvars. Uses the page tests'
// browser helpers, and so the puppeteer-core that tests/web installs (npm
// ci there) and Debian's chromium.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { catchDownloads, launchChromium, serveSite } from '../tests/web/browser.mjs';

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
  spawnSync(kalvars, ['world.bin'], { cwd: work, detached: true });
}
const nativeMs = Number(process.hrtime.bigint() - started) / 1e6 / rounds;

const served = await serveSite(site, '/');
const browser = await launchChromium(path.join(work, 'profile'));
const downloads = await catchDownloads(browser, path.join(work, 'downloads'));
const page = await browser.newPage();
await page.goto(`${served.origin}/`, { waitUntil: 'networkidle0' });
const picker = await page.evaluateHandle(() => document.getElementById('convert-file'));
await picker.asElement().uploadFile(input);

let webMs = 0;
for (let i = 0; i < rounds; ++i) {
  await page.$eval('#convert-result', (where) => where.replaceChildren());
  started = process.hrtime.bigint();
  await downloads(async () => {
    await page.click('::-p-aria([name="Convert"][role="button"])');
    const link = await page.waitForSelector('::-p-aria([name="Download world.85s"][role="link"])');
    await link.click();
  });
  webMs += Number(process.hrtime.bigint() - started) / 1e6;
}
webMs /= rounds;
console.log(`click on Convert to finished download, 65520 bytes: ${webMs.toFixed(1)} ms`);
console.log(`native kalvars on the same input, start to exit:    ${nativeMs.toFixed(1)} ms`);
await browser.close();
served.server.close();
fs.rmSync(work, { recursive: true, force: true });
