// Lighthouse's four scores for the page (performance, accessibility, best
// practices, SEO), in Debian's headless Chromium, as a benchmark figure:
// the target is 100 in each. Needs the site (bash scripts/web) and the
// page's test tools (npm ci in tests/web), where Lighthouse's version is
// pinned in the lock file.
//
//   node bench/lighthouse.mjs build-web/site
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const tests = path.join(repo, 'tests/web');
const require = createRequire(path.join(tests, 'package.json'));
const { launchChromium, serveSite } = await import(path.join(tests, 'browser.mjs'));
const lighthouse = (await import(require.resolve('lighthouse'))).default;

const site = path.resolve(process.argv[2] ?? path.join(repo, 'build-web/site'));
const base = '/korbo/pages/';
const served = await serveSite(site, base);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korbo-lighthouse-'));
const browser = await launchChromium(profile);
try {
  const port = Number(new URL(browser.wsEndpoint()).port);
  const result = await lighthouse(served.origin + base, { port, output: 'json', logLevel: 'error' });
  const scores = Object.values(result.lhr.categories).map((c) => `${c.title} ${Math.round(c.score * 100)}`);
  console.log(`lighthouse: ${scores.join(', ')} (target: 100 each)`);
} finally {
  await browser.close();
  served.server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
