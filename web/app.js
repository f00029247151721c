// The page's one script. It moves files between the form and the
// programs, and shows what they print: every byte of a link file and
// every judgement of the field view come from the C++ module.
import createKorbo from './korbo.js';

// The module is compiled once; each job runs in an instance of its own,
// since a program's run ends with its exit.
let compiled = null;

// Simple hosts serve korbo.wasm as application/octet-stream, which
// streaming compilation refuses: its bytes are compiled instead. A module
// that cannot be had at all is tried again by the next job.
function compileModule() {
  const url = new URL('korbo.wasm', import.meta.url);
  compiled ??= WebAssembly.compileStreaming(fetch(url)).catch(async () => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`korbo.wasm could not be loaded (HTTP ${response.status})`);
    return WebAssembly.compile(await response.arrayBuffer());
  }).catch((error) => {
    compiled = null;
    throw error;
  });
  return compiled;
}

// A new instance of the module, for one job.
async function instantiate(options) {
  const module = await compileModule();
  return createKorbo({
    ...options,
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(module, imports).then((i) => receive(i, module));
      return {};
    },
  });
}

// Runs one program on an in-memory file system holding the inputs (name
// and bytes, or name and a size for a file too large to read); gives its
// exit status, its lines and that file system.
async function run(args, inputs) {
  const lines = [];
  let status = null;
  const instance = await instantiate({
    print: (text) => lines.push(text),
    printErr: (text) => lines.push(text),
    onExit: (code) => { status = code; },
  });
  // In a folder of its own, so that no name of the job (dev, tmp, proc)
  // meets one of the file system's own.
  instance.FS.mkdir('/job');
  instance.FS.chdir('/job');
  for (const input of inputs) {
    instance.FS.writeFile(input.name, input.bytes ?? new Uint8Array(0));
    // A file that is too large is refused by its size alone: its node
    // reports the size without holding the bytes, which are never read.
    if (input.size !== undefined) instance.FS.lookupPath(input.name).node.usedBytes = input.size;
  }
  try {
    const returned = instance.callMain(args);
    status ??= returned;
  } catch (error) {
    if (status === null) throw error;
  }
  return { status, lines, FS: instance.FS };
}

function element(tag, attributes = {}, text = '') {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  if (text) made.textContent = text;
  return made;
}

const downloads = new Map();

function downloadLink(where, name, bytes) {
  if (downloads.has(where)) URL.revokeObjectURL(downloads.get(where));
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  downloads.set(where, url);
  return element('a', { href: url, download: name, class: 'download' }, `Download ${name}`);
}

function linesBlock(lines) {
  return element('pre', { class: 'lines' }, lines.join('\n'));
}

// The field view of a link file, as the module's field program lays it out.
async function showFields(where, name, bytes) {
  where.replaceChildren();
  const { status, lines } = await run(['fields', 'view'], [{ name: 'view', bytes }]);
  if (status !== 0) return;
  const table = element('table', { class: 'fields' });
  table.append(element('caption', {}, `Inside ${name}`));
  const head = element('tr');
  for (const title of ['Offset', 'Field', 'Bytes (hex)', 'Meaning']) head.append(element('th', { scope: 'col' }, title));
  table.append(head);
  for (const line of lines) {
    const [field, offset, size, hex, meaning, state] = line.split('\t');
    const row = element('tr', { class: `field-${field} state-${state}` });
    row.append(element('td', {}, offset), element('td', {}, `${field} (${size})`),
      element('td', { class: 'hex' }, hex), element('td', {}, meaning));
    table.append(row);
  }
  // On a narrow screen the table scrolls in its own box, not the page.
  const box = element('div', { class: 'fields-box', tabindex: '0', role: 'region', 'aria-label': `Fields of ${name}` });
  box.append(table);
  where.append(box);
}

// A file's name up to its first dot: the variable kalvars names after it,
// and the stem of an extracted world's default name.
function upToFirstDot(name) {
  return name.split('.')[0];
}

// The outcome line of a job, which alone is announced to a screen reader.
const announce = document.getElementById('announce');

function outcome(where, text, kind, tag = 'outcome') {
  where.append(element('p', { class: `${tag} ${kind}` }, text));
  announce.textContent = text;
}

// --- Convert ---------------------------------------------------------------

const convertFile = document.getElementById('convert-file');
const convertName = document.getElementById('convert-name');
const convertModel = document.getElementById('convert-model');
const convertDescription = document.getElementById('convert-description');
const convertResult = document.getElementById('convert-result');
const convertCount = document.getElementById('convert-count');
// Sizes and extensions from the module (fields --limits), known once the
// page has started it for the first time.
const limits = {};

// The description as kalvars takes it: the words at blanks and tabs.
function descriptionWords() {
  return convertDescription.value.split(/[ \t]+/).filter((word) => word !== '');
}

function showCount() {
  const commentSize = limits.comment_size;
  if (commentSize === undefined) return;
  const used = new TextEncoder().encode(descriptionWords().map((word) => `${word} `).join('')).length;
  convertCount.textContent = used <= commentSize
    ? `${used} of the comment's ${commentSize} bytes used`
    : `${used} bytes: only the first ${commentSize} are kept in the comment`;
}

// The name as the file gives it. A text field cannot hold a line break,
// which a file name on Linux may: the real name is kept for the job while
// the field is not edited, and the hint says so.
let pickedName = null;
const convertNameHint = document.getElementById('convert-name-hint');
const nameHint = convertNameHint.textContent;

convertFile.addEventListener('change', () => {
  const file = convertFile.files[0];
  convertResult.replaceChildren();
  pickedName = file ? upToFirstDot(file.name) : null;
  if (file) convertName.value = pickedName;
  convertNameHint.textContent = pickedName !== null && convertName.value !== pickedName
    ? 'The file\'s name holds a line break, which this field cannot show: the variable keeps it, as kalvars would, unless you edit the name.'
    : nameHint;
});

// The variable name of the job: the file's own while the field shows it.
function variableName() {
  const shown = pickedName?.replace(/[\r\n]/g, '');
  return pickedName !== null && convertName.value === shown ? pickedName : convertName.value;
}
convertDescription.addEventListener('input', showCount);

async function convert() {
  convertResult.replaceChildren();
  const file = convertFile.files[0];
  if (!file) return outcome(convertResult, 'Pick a file to convert first.', 'refused');
  const variable = variableName();
  // A name taken from a file name holds no dot and no slash.
  if (/[./]/.test(variable)) {
    return outcome(convertResult, `The variable name '${variable}' cannot be used: a name made from a file name holds no '.' and no '/'.`, 'refused');
  }
  // A link file holds a name of 255 bytes at the most, and the page names
  // the output after the whole name.
  const nameBytes = new TextEncoder().encode(variable).length;
  if (nameBytes > limits.longest_name) {
    return outcome(convertResult, `The variable name cannot be used: it has ${nameBytes} bytes, and a link file holds ${limits.longest_name} at the most (the calculator takes 1 to 8).`, 'refused');
  }
  const model = convertModel.value;
  const output = variable + limits[`extension_${model}`];
  // The input keeps its own name, so that the tool's lines name it, unless
  // the name was edited or is the output's own: then it is named by the
  // variable alone, which kalvars turns into the same variable.
  const ownName = upToFirstDot(file.name) === variable && file.name !== output;
  const input = ownName ? file.name : variable || '.in';
  // A file too large for any string is not read at all.
  const given = file.size >= limits.no_string_holds ? { name: input, size: file.size }
    : { name: input, bytes: new Uint8Array(await file.arrayBuffer()) };
  const { status, lines, FS } = await run(['kalvars', input, model, ...descriptionWords()], [given]);
  convertResult.append(linesBlock(lines));
  if (status !== 0) {
    return outcome(convertResult, `Not converted (exit status ${status}).`, 'refused');
  }
  const bytes = FS.readFile(output);
  outcome(convertResult, `Converted: ${output}, ${bytes.length} bytes, for the TI-${model}.`, 'done');
  convertResult.append(downloadLink(convertResult, output, bytes));
  convertResult.append(sendButton(output, bytes));
  const view = element('div');
  convertResult.append(view);
  await showFields(view, output, bytes);
}

// --- Extract ---------------------------------------------------------------

const extractFile = document.getElementById('extract-file');
const extractName = document.getElementById('extract-name');
const extractResult = document.getElementById('extract-result');
const extractFields = document.getElementById('extract-fields');

// A link file picked, dropped or received: its output name and its fields.
async function linkFilePicked() {
  await started;
  const file = extractFile.files[0];
  extractResult.replaceChildren();
  if (!file) return;
  // The default output is never the link file itself.
  const stem = upToFirstDot(file.name);
  extractName.value = `${stem}.bin` !== file.name ? `${stem}.bin` : `${stem}-world.bin`;
  if (file.size <= limits.largest_link_file) {
    await showFields(extractFields, file.name, new Uint8Array(await file.arrayBuffer()));
  } else {
    extractFields.replaceChildren(element('p', { class: 'hint' }, `${file.name} is larger than any link file.`));
  }
}

extractFile.addEventListener('change', linkFilePicked);

async function extract() {
  extractResult.replaceChildren();
  const file = extractFile.files[0];
  if (!file) return outcome(extractResult, 'Pick a link file first.', 'refused');
  const output = extractName.value;
  // dekorbo never reads past this offset, so the rest of a large file
  // can stay where it is.
  const bytes = new Uint8Array(await file.slice(0, limits.extraction_reads_below).arrayBuffer());
  const { status, lines, FS } = await run(['dekorbo', file.name, output], [{ name: file.name, bytes }]);
  // The verdict is the program's own line, just before "Done !".
  const done = lines.lastIndexOf('Done !');
  if (done > 0) {
    const verdict = lines[done - 1];
    const kind = verdict.startsWith('Error') ? 'refused' : 'done';
    outcome(extractResult, `${verdict} (exit status ${status})`, kind, 'verdict');
  } else {
    outcome(extractResult, `Not extracted (exit status ${status}).`, 'refused');
  }
  extractResult.append(linesBlock(lines));
  // Only a run that reached "Done !" wrote its output; whatever else the
  // file system holds under the name (a folder, the input) is no output.
  let written = new Uint8Array(0);
  try {
    if (done > 0) written = FS.readFile(output);
  } catch { /* not a file: nothing to offer */ }
  if (written.length > 0) extractResult.append(downloadLink(extractResult, output, written));
}

// --- To and from the calculator ----------------------------------------------

// The cables only move bytes between the device and the link engine of
// the module, which decides every byte and says how a transfer ended.
const linkCable = document.getElementById('link-cable');
const linkSupport = document.getElementById('link-support');
const linkTransfer = document.getElementById('link-transfer');
const linkProgress = document.getElementById('link-progress');
const linkCount = document.getElementById('link-count');
const linkResult = document.getElementById('link-result');
const receiveName = document.getElementById('receive-name');
// How long the calculator may take to answer first, in seconds: 30, or
// what the page's address asks for (?timeout=5).
const linkTimeout = Math.min(Math.max(Number(new URLSearchParams(location.search).get('timeout')) || 30, 1), 3600);
const pieceSize = 64;
const apis = { usb: 'usb' in navigator, serial: 'serial' in navigator };
let transfer = null;

function linkButtons() {
  return document.querySelectorAll('.link-send, .link-button');
}

// The buttons work where the browser has the chosen cable's API, and
// while no transfer runs.
const linkUsable = () => apis[linkCable.value] && transfer === null;

function showSupport() {
  for (const button of linkButtons()) button.disabled = !linkUsable();
  linkSupport.textContent = apis.usb || apis.serial
    ? (apis[linkCable.value] ? '' : `This browser cannot reach the ${linkCable.selectedOptions[0].text}; choose the other cable.`)
    : 'Sending to the calculator needs a browser with WebUSB (SilverLink) or Web Serial (gray link): Chrome, Edge or Opera on a computer. The link file can still be downloaded and sent with the calculator\'s link software.';
}
linkCable.addEventListener('change', showSupport);

// Hands a link file of size bytes, which read gives, to the engine to
// send; returns why it cannot go, or null. A file larger than any link
// file is not read at all.
async function startSend(k, name, size, read) {
  if (size > k._korbo_link_file_room()) return `${name} is larger than any link file.`;
  k.HEAPU8.set(await read(), k._korbo_link_file());
  return k._korbo_link_send(size, linkTimeout, performance.now()) === 0 ? null
    : k.UTF8ToString(k._korbo_link_text());
}

function sendButton(name, bytes) {
  const button = element('button', { type: 'button', class: 'link-send' }, 'Send to calculator');
  button.addEventListener('click', () => link((k) => startSend(k, name, bytes.length, () => bytes)));
  button.disabled = !linkUsable();
  return button;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openUsb() {
  const device = await navigator.usb.requestDevice({ filters: [{ vendorId: 0x0451, productId: 0xe001 }] });
  await device.open();
  if (device.configuration?.configurationValue !== 1) await device.selectConfiguration(1);
  await device.claimInterface(0);
  let pending = null;
  const cable = {
    gone: false,
    write: async (bytes) => {
      const sent = await device.transferOut(2, bytes);
      if (sent.status !== 'ok') throw new Error(sent.status);
    },
    read: () => (pending ??= device.transferIn(1, 32).then((got) => {
      pending = null;
      return new Uint8Array(got.data.buffer, got.data.byteOffset, got.data.byteLength);
    })),
    close: () => device.close().catch(() => {}),
  };
  navigator.usb.addEventListener('disconnect', (event) => { if (event.device === device) cable.gone = true; });
  return cable;
}

async function openSerial() {
  const port = await navigator.serial.requestPort();
  await port.open({ baudRate: 9600, dataBits: 8, parity: 'none', stopBits: 1 });
  const writer = port.writable.getWriter();
  const reader = port.readable.getReader();
  let pending = null;
  const cable = {
    gone: false,
    write: (bytes) => writer.write(bytes),
    read: () => (pending ??= reader.read().then(({ value, done }) => {
      pending = null;
      if (done) throw new Error('the port closed');
      return value;
    })),
    close: async () => {
      await reader.cancel().catch(() => {});
      reader.releaseLock();
      writer.releaseLock();
      await port.close().catch(() => {});
    },
  };
  port.addEventListener('disconnect', () => { cable.gone = true; });
  return cable;
}

// Moves bytes between the cable and the engine until the transfer ends.
async function drive(k, cable) {
  const incoming = k._korbo_link_incoming();
  const room = k._korbo_link_incoming_room();
  while (k._korbo_link_ending() === 0) {
    if (transfer.cancelled) k._korbo_link_cancel();
    else if (cable.gone) k._korbo_link_lost();
    else if (k._korbo_link_output_length() > 0) {
      const count = Math.min(k._korbo_link_output_length(), pieceSize);
      const at = k._korbo_link_output_at();
      try {
        await cable.write(k.HEAPU8.slice(at, at + count));
        k._korbo_link_written(count, performance.now());
      } catch { k._korbo_link_lost(); }
    } else {
      const deadline = k._korbo_link_deadline();
      const wait = Math.max(1, Math.min(200, deadline < 0 ? 200 : deadline - performance.now()));
      const got = await Promise.race([cable.read(), sleep(wait).then(() => null)]).catch(() => 'gone');
      if (got === 'gone') k._korbo_link_lost();
      else {
        for (let at = 0; got && at < got.length; at += room) {
          const piece = got.subarray(at, at + room);
          k.HEAPU8.set(piece, incoming);
          k._korbo_link_received(piece.length, performance.now());
        }
        k._korbo_link_tick(performance.now());
      }
    }
    const total = k._korbo_link_total();
    linkProgress.max = Math.max(total, 1);
    linkProgress.value = k._korbo_link_done();
    linkCount.textContent = total > 0 ? `${k._korbo_link_done().toLocaleString('en-US')} of ${total.toLocaleString('en-US')} bytes` : 'waiting for the calculator';
  }
}

// Why a cable could not be opened, and what to do; null when the user
// closed the device chooser, which is no error.
function openingProblem(error) {
  if (error?.name === 'NotFoundError' || error?.name === 'AbortError') return null;
  if (linkCable.value === 'usb') {
    return 'The SilverLink could not be opened. On Windows its interface is held by the vendor\'s driver: give it the WinUSB driver. On Linux install the udev rule that comes with korbolink, then plug the cable in again.';
  }
  return `The serial port could not be opened (${error?.message ?? error}): is another program using it?`;
}

// One transfer: open the cable, start the engine with begin (which says
// why it cannot start, or null), drive it, and say how it ended.
async function link(begin, afterwards = async () => {}) {
  if (transfer !== null) return;
  transfer = { cancelled: false };
  showSupport();
  linkResult.replaceChildren();
  let cable = null;
  try {
    const k = await instantiate({ print: () => {}, printErr: () => {} });
    try {
      cable = await (linkCable.value === 'usb' ? openUsb() : openSerial());
    } catch (error) {
      const problem = openingProblem(error);
      if (problem) outcome(linkResult, problem, 'refused');
      return;
    }
    const refusal = await begin(k);
    if (refusal) return outcome(linkResult, refusal, 'refused');
    linkTransfer.hidden = false;
    await drive(k, cable);
    const ending = k._korbo_link_ending();
    const received = ending === 1 ? k._korbo_link_received_file() : 0;
    outcome(linkResult, `${k.UTF8ToString(k._korbo_link_text())}.`, ending === 1 ? 'done' : 'refused');
    linkResult.scrollIntoView?.({ block: 'nearest' });
    if (received > 0) {
      const file = k._korbo_link_file();
      await afterwards(k.UTF8ToString(k._korbo_link_file_name()), k.HEAPU8.slice(file, file + received));
    }
  } finally {
    await cable?.close();
    linkTransfer.hidden = true;
    transfer = null;
    showSupport();
  }
}

document.getElementById('link-cancel').addEventListener('click', () => { if (transfer) transfer.cancelled = true; });

document.getElementById('extract-send').addEventListener('click', () => link((k) => {
  const file = extractFile.files[0];
  if (!file) return 'Pick a link file first.';
  return startSend(k, file.name, file.size, async () => new Uint8Array(await file.arrayBuffer()));
}));

// A received string: offered for download, and extracted as a picked
// link file would be.
async function received(name, bytes) {
  linkResult.append(downloadLink(linkResult, name, bytes));
  const picked = new DataTransfer();
  picked.items.add(new File([bytes], name));
  extractFile.files = picked.files;
  await linkFilePicked();
  await extract();
}

document.getElementById('link-receive').addEventListener('click', () => link(async (k) => {
  const name = new TextEncoder().encode(receiveName.value);
  if (name.length > 8) return 'A variable name has 1 to 8 bytes.';
  k.HEAPU8.set(name, k._korbo_link_incoming());
  k._korbo_link_receive(name.length, linkTimeout, performance.now());
  return null;
}, received));

showSupport();

// --- Forms and dropping ----------------------------------------------------

// A job that cannot run at all (the module did not load) says so where
// its result would be.
// The form's button is off while its job runs, so that a second press
// starts no second job.
function whenSubmitted(form, job, result) {
  const button = form.querySelector('button[type=submit]');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (button.disabled) return;
    button.disabled = true;
    started.then(job).catch((error) => {
      result.replaceChildren();
      outcome(result, `The page could not run the program: ${error}`, 'refused');
    }).finally(() => { button.disabled = false; });
  });
}

whenSubmitted(document.getElementById('convert-form'), convert, convertResult);
whenSubmitted(document.getElementById('extract-form'), extract, extractResult);

for (const zone of document.querySelectorAll('.drop')) {
  const input = document.getElementById(zone.dataset.input);
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    if (event.dataTransfer.files.length === 0) return;
    input.files = event.dataTransfer.files;
    input.dispatchEvent(new Event('change'));
  });
}

const started = run(['fields', '--limits'], []).then(({ lines }) => {
  for (const line of lines) {
    const [name, value] = line.split('\t');
    limits[name] = name.startsWith('extension_') ? value : Number(value);
  }
  showCount();
});
// Without its module the page can do nothing: it says so at once.
started.catch((error) => {
  const problem = element('p', { class: 'outcome refused', role: 'alert' },
    `The page could not load its program (${error.message ?? error}). Reload the page; if this stays, the site does not serve korbo.wasm.`);
  document.querySelector('main').prepend(problem);
});

// After the first visit the page works offline, from the service worker's
// cache of this build's files.
navigator.serviceWorker?.register('sw.js').catch(() => {});
