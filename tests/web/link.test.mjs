// The page's link to the calculator, in headless Chromium: navigator.usb
// and navigator.serial are replaced, before the page's scripts run, by
// fake devices whose bytes go to and come from the scripted calculator in
// a process of its own (calculator_peer). For every case the bytes the
// page puts on the wire are those korbolink puts there against the same
// script (link_record), and a received file is korbolink's.
//
//   KORBO_WEB_SITE      the built site (build-web/site)
//   KORBO_NATIVE_BUILD  the folder of the native build (build-test)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { catchDownloads, launchChromium, serveSite } from './browser.mjs';
import { stringFile } from './link_file.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.KORBO_WEB_SITE ?? path.join(repo, 'build-web/site');
const native = process.env.KORBO_NATIVE_BUILD ?? path.join(repo, 'build-test');
const base = '/korbo/pages/';
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korbo-link-'));

let served;
let browser;
let page;
let downloads;
// The calculator of the case under way.
let peer = null;

// The fake devices: every byte through window.korboCableWrite and
// window.korboCableRead, which the test serves from the calculator.
function fakeDevices() {
  const chooserClosed = () => window.korboChooserClosed === true;
  const usb = new EventTarget();
  usb.requestDevice = async (options) => {
    if (chooserClosed()) throw new DOMException('No device selected.', 'NotFoundError');
    window.korboFilters = options.filters;
    const device = {
      configuration: null,
      open: async () => {},
      selectConfiguration: async (value) => { device.configuration = { configurationValue: value }; },
      claimInterface: async (number) => {
        if (window.korboClaimFails) throw new DOMException('Unable to claim interface.', 'NetworkError');
        window.korboClaimed = number;
      },
      close: async () => {},
      transferOut: async (endpoint, data) => {
        if (endpoint !== 2 || !(await window.korboCableWrite(Array.from(data)))) {
          throw new DOMException('The transfer failed.', 'NetworkError');
        }
        return { status: 'ok', bytesWritten: data.length };
      },
      transferIn: async (endpoint, length) => {
        for (;;) {
          const got = await window.korboCableRead(Math.min(length, 32));
          if (got === null) {
            const event = new Event('disconnect');
            event.device = device;
            usb.dispatchEvent(event);
            throw new DOMException('The device was disconnected.', 'NotFoundError');
          }
          if (endpoint === 1 && got.length > 0) return { status: 'ok', data: new DataView(Uint8Array.from(got).buffer) };
        }
      },
    };
    return device;
  };
  const serial = new EventTarget();
  serial.requestPort = async () => {
    if (chooserClosed()) throw new DOMException('No port selected.', 'NotFoundError');
    const port = new EventTarget();
    port.open = async (options) => { window.korboSerialOptions = options; };
    port.close = async () => {};
    port.readable = new ReadableStream({
      async pull(controller) {
        for (;;) {
          const got = await window.korboCableRead(64);
          if (got === null) return controller.close();
          if (got.length > 0) return controller.enqueue(Uint8Array.from(got));
        }
      },
    });
    port.writable = new WritableStream({
      async write(chunk) {
        if (!(await window.korboCableWrite(Array.from(chunk)))) throw new DOMException('The port is gone.', 'NetworkError');
      },
    });
    return port;
  };
  Object.defineProperty(Navigator.prototype, 'usb', { get: () => usb, configurable: true });
  Object.defineProperty(Navigator.prototype, 'serial', { get: () => serial, configurable: true });
}

// The calculator of one case, in a process of its own.
function startPeer(script, record) {
  const child = spawn(path.join(native, 'tests/calculator_peer'), [...script, record]);
  const state = { child, queue: [], ended: false };
  child.stdout.on('data', (bytes) => state.queue.push(...bytes));
  child.on('exit', () => { state.ended = true; });
  return state;
}

before(async () => {
  served = await serveSite(site, base);
  browser = await launchChromium(path.join(scratch, 'profile'));
  downloads = await catchDownloads(browser, path.join(scratch, 'downloads'));
  page = await browser.newPage();
  await page.exposeFunction('korboCableWrite', (bytes) => {
    if (peer === null || peer.ended) return false;
    peer.child.stdin.write(Buffer.from(bytes));
    return true;
  });
  await page.exposeFunction('korboCableRead', async (length) => {
    for (let i = 0; i < 5 && peer !== null && peer.queue.length === 0 && !peer.ended; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    if (peer === null || (peer.ended && peer.queue.length === 0)) return null;
    return peer.queue.splice(0, length);
  });
  await page.evaluateOnNewDocument(fakeDevices);
  await page.goto(`${served.origin + base}?timeout=2`, { waitUntil: 'networkidle0' });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => served?.server.close(resolve));
  fs.rmSync(scratch, { recursive: true, force: true });
});

const aria = (name, role) => `::-p-aria([name="${name}"][role="${role}"])`;

async function pick(label, name, bytes) {
  const folder = fs.mkdtempSync(path.join(scratch, 'pick-'));
  fs.writeFileSync(path.join(folder, name), bytes);
  const input = await page.evaluateHandle((text) => [...document.querySelectorAll('label')]
    .find((l) => l.textContent.trim() === text)?.control, label);
  await input.asElement().uploadFile(path.join(folder, name));
}

async function type(name, text) {
  const box = await page.waitForSelector(aria(name, 'textbox'));
  await box.click({ count: 3 });
  await page.keyboard.press('Backspace');
  if (text !== '') await box.type(text);
}

// One case: the calculator's script, the page's job (a function that
// starts it), and korbolink's arguments for the same job. Gives what the
// page showed, the bytes it sent and those korbolink sent.
async function linked(script, job, korbolinkArgs, during = async () => {}) {
  const folder = fs.mkdtempSync(path.join(scratch, 'case-'));
  const [payload, name] = [path.join(folder, 'payload'), path.join(folder, 'record')];
  fs.writeFileSync(payload, script.payload ?? Buffer.alloc(0));
  const words = [String(script.model), script.role, script.answer ?? 'clear', script.name ?? 'WORLD',
    String(script.type ?? 12), payload, script.longAcks ? 'long' : 'short'];
  await page.$eval('#link-result', (where) => where.replaceChildren());
  peer = startPeer(words, name);
  await job();
  await during();
  await page.waitForFunction(() => document.querySelector('#link-result').innerText !== ''
    && document.querySelector('#link-transfer').hidden, { timeout: 60000 });
  peer.child.stdin.end();
  await new Promise((resolve) => (peer.ended ? resolve() : peer.child.on('exit', resolve)));
  peer = null;
  const shown = await page.$eval('#link-result', (where) => where.innerText);
  const progress = await page.$eval('#link-progress', (bar) => [bar.value, bar.max]);
  const sent = fs.existsSync(name) ? fs.readFileSync(name) : Buffer.alloc(0);
  const reference = path.join(folder, 'reference');
  const korbolink = spawnSync(path.join(native, 'tests/link_record'),
    [...words, reference, folder, ...korbolinkArgs]);
  return { shown, progress, sent, reference: fs.readFileSync(reference), korbolink, folder };
}

async function chooseCable(cable) {
  await page.select(aria('Cable', 'combobox'), cable);
}

function sendFromExtract(file, bytes) {
  return async () => {
    await pick('Link file', file, bytes);
    await page.waitForSelector('#extract-fields tr.field-checksum');
    await page.click(aria('Send to calculator', 'button'));
  };
}

const payloadOf = (size) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 7 + 3) & 0xff));

test('a send puts korbolink\'s bytes on the wire, over both cables and to both models', async (t) => {
  for (const cable of ['usb', 'serial']) {
    for (const model of [85, 86]) {
      for (const size of [0, 7, 8000]) {
        await t.test(`${cable}, TI-${model}, ${size} bytes`, async () => {
          await chooseCable(cable);
          const file = `W.${model}s`;
          const bytes = stringFile(model, 'W', payloadOf(size), '');
          fs.writeFileSync(path.join(scratch, file), bytes);
          const r = await linked({ model, role: 'takes', longAcks: size === 7 }, sendFromExtract(file, bytes),
            ['send', path.join(scratch, file)]);
          assert.match(r.shown, new RegExp(`sent 'W' to the TI-${model}`));
          assert.ok(r.sent.equals(r.reference), `the page sent ${r.sent.length} bytes, korbolink ${r.reference.length}`);
          assert.deepEqual(r.progress, [size + 2, size + 2]);
        });
      }
    }
  }
  const usb = await page.evaluate(() => [window.korboFilters, window.korboClaimed]);
  assert.deepEqual(usb, [[{ vendorId: 0x0451, productId: 0xe001 }], 0]);
  assert.deepEqual(await page.evaluate(() => window.korboSerialOptions),
    { baudRate: 9600, dataBits: 8, parity: 'none', stopBits: 1 });
});

test('a send ends in words as the calculator answers', async (t) => {
  const cases = [
    { answer: 'exit', model: 85, words: /refused 'WORLD': EXIT was pressed/ },
    { answer: 'skip', model: 86, words: /skipped 'WORLD'/ },
    { answer: 'memory', model: 85, words: /out of memory: it has about 28000 bytes free/, size: 30000 },
    { answer: 'error-once', model: 86, words: /sent 'WORLD' to the TI-86/ },
    { answer: 'silence', model: 85, words: /no answer from the TI-85 within 2 s: is it on, connected, and in its receive screen\?/ },
    { answer: 'gone', model: 86, words: /stopped answering|cable was unplugged/, size: 20000 },
  ];
  for (const cable of ['usb', 'serial']) {
    for (const c of cases) {
      await t.test(`${cable}, ${c.answer}`, async () => {
        await chooseCable(cable);
        const file = `WORLD.${c.model}s`;
        const bytes = stringFile(c.model, 'WORLD', payloadOf(c.size ?? 300), '');
        fs.writeFileSync(path.join(scratch, file), bytes);
        const r = await linked({ model: c.model, role: 'takes', answer: c.answer }, sendFromExtract(file, bytes),
          ['send', path.join(scratch, file), '--timeout', '2']);
        assert.match(r.shown, c.words);
        if (c.answer !== 'gone') assert.ok(r.sent.equals(r.reference));
      });
    }
  }
});

// The README shows a send under way. The picture lands in the tree only
// when asked for (KORBO_REFRESH_SCREENSHOTS=1).
test('a send in progress, as the README shows it', async () => {
  await chooseCable('usb');
  const bytes = stringFile(86, 'castle', payloadOf(65000), 'Castle of the north');
  const shot = process.env.KORBO_REFRESH_SCREENSHOTS === '1'
    ? path.join(repo, 'web/screenshot-link.png') : path.join(scratch, 'screenshot-link.png');
  await linked({ model: 86, role: 'takes' }, sendFromExtract('castle.86s', bytes), ['send', '/nonexistent'],
    async () => {
      await page.waitForFunction(() => {
        const bar = document.querySelector('#link-progress');
        return bar.value > bar.max / 4;
      }, { timeout: 60000 });
      await page.screenshot({ path: shot });
    });
  assert.ok(fs.statSync(shot).size > 0);
});

test('a converted file goes straight to the calculator', async () => {
  await chooseCable('serial');
  await pick('File to convert', 'castle.bin', Buffer.from([2, 1, 9, 9, 7]));
  await page.select(aria('Model', 'combobox'), '86');
  await type('Description', '');
  await page.click(aria('Convert', 'button'));
  const button = await page.waitForSelector('#convert-result .link-send');
  const made = stringFile(86, 'castle', Buffer.from([2, 1, 9, 9, 7]), '');
  fs.writeFileSync(path.join(scratch, 'castle.86s'), made);
  const r = await linked({ model: 86, role: 'takes' }, () => button.click(), ['send', path.join(scratch, 'castle.86s')]);
  assert.match(r.shown, /sent 'castle' to the TI-86: 5 bytes/);
  assert.ok(r.sent.equals(r.reference));
});

test('a receive gives korbolink\'s file, offers it and extracts it', async (t) => {
  for (const cable of ['usb', 'serial']) {
    for (const [model, asked] of [[85, false], [86, false], [86, true]]) {
      await t.test(`${cable}, TI-${model}${asked ? ', asked for' : ''}`, async () => {
        await chooseCable(cable);
        await type('Variable name to ask for', asked ? 'LEVEL1' : '');
        const payload = Buffer.concat([Buffer.from([2, 0]), payloadOf(3000)]);
        const r = await linked({ model, role: asked ? 'answers' : 'sends', name: 'LEVEL1', payload },
          () => page.click(aria('Receive from calculator', 'button')),
          ['receive', ...(asked ? ['--name', 'LEVEL1'] : [])]);
        const file = `LEVEL1.${model}s`;
        assert.match(r.shown, new RegExp(`received 'LEVEL1' from the TI-${model} into ${file.replace('.', '\\.')}: 3,002 bytes`));
        assert.ok(r.sent.equals(r.reference));
        const got = await downloads(async () => (await page.waitForSelector(aria(`Download ${file}`, 'link'))).click());
        assert.ok(got.bytes.equals(fs.readFileSync(path.join(r.folder, file))), 'the file korbolink wrote');
        await page.waitForFunction(() => document.querySelector('#extract-result .verdict'));
        assert.match(await page.$eval('#extract-result .verdict', (v) => v.textContent), /isn't compressed/);
      });
    }
  }
});

test('a variable that is no string is refused with its type', async () => {
  await chooseCable('usb');
  await type('Variable name to ask for', '');
  const r = await linked({ model: 86, role: 'sends', name: 'PRGM', type: 0x12, payload: payloadOf(10) },
    () => page.click(aria('Receive from calculator', 'button')), ['receive']);
  assert.match(r.shown, /sent 'PRGM', a program \(type 0x12\), not a string/);
  assert.ok(r.sent.equals(r.reference));
});

test('Cancel ends a transfer that waits, and a closed chooser is no error', async () => {
  await chooseCable('usb');
  await type('Variable name to ask for', '');
  const r = await linked({ model: 85, role: 'sends', answer: 'silence' },
    () => page.click(aria('Receive from calculator', 'button')), ['receive', '--timeout', '1'],
    async () => {
      await page.waitForSelector('#link-transfer:not([hidden])');
      await page.click(aria('Cancel', 'button'));
    });
  assert.match(r.shown, /the transfer was cancelled/);
  await page.evaluate(() => { window.korboChooserClosed = true; });
  await page.$eval('#link-result', (where) => where.replaceChildren());
  await page.click(aria('Receive from calculator', 'button'));
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await page.$eval('#link-result', (where) => where.innerText), '');
  await page.evaluate(() => { window.korboChooserClosed = false; });
  // An interface that another driver holds: what to do is said.
  await page.evaluate(() => { window.korboClaimFails = true; });
  await page.click(aria('Receive from calculator', 'button'));
  await page.waitForFunction(() => document.querySelector('#link-result').innerText !== '');
  assert.match(await page.$eval('#link-result', (where) => where.innerText), /WinUSB.*udev rule/s);
  await page.evaluate(() => { window.korboClaimFails = false; });
});

test('without WebUSB and Web Serial the buttons are off and a line says why', async () => {
  const other = await browser.newPage();
  await other.evaluateOnNewDocument(() => {
    delete Navigator.prototype.usb;
    delete Navigator.prototype.serial;
  });
  await other.goto(served.origin + base, { waitUntil: 'networkidle0' });
  const state = await other.evaluate(() => [document.getElementById('link-receive').disabled,
    document.getElementById('link-support').textContent]);
  assert.equal(state[0], true);
  assert.match(state[1], /needs a browser with WebUSB/);
  await other.close();
});

test('the site stays small: at most 80 KB gzipped in all', async () => {
  const zlib = await import('node:zlib');
  let total = 0;
  for (const name of fs.readdirSync(site)) total += zlib.gzipSync(fs.readFileSync(path.join(site, name))).length;
  assert.ok(total <= 80 * 1024, `${total} bytes gzipped`);
});
