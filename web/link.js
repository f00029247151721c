// The calculator section: send files, receive variables, look at the
// screen and the TI-86's list. Each job checks what it can before it asks
// for the device, then moves bytes between the cable and the module's
// transfer, step by step as the module says, exactly as korbolink's loop
// does; every decision and every word come from the module.
import { instantiate, started, table } from './runner.js';
import { announce, downloadLink, element, outcome } from './page.js';
import { openingProblem, openSerial, openUsb } from './cables.js';
import { extractReceived } from './extract.js';

const calculatorSelect = document.getElementById('link-calculator');
const cableSelect = document.getElementById('link-cable');
const support = document.getElementById('link-support');
const sendForm = document.getElementById('send-form');
const sendFiles = document.getElementById('send-files');
const sendChecked = document.getElementById('send-checked');
const sendMain = document.getElementById('send-button');
const receiveForm = document.getElementById('receive-form');
const receiveName = document.getElementById('receive-name');
const receiveButton = document.getElementById('receive-button');
const screenButton = document.getElementById('screen-button');
const listButton = document.getElementById('list-button');
const linkResult = document.getElementById('link-result');
const bar = document.getElementById('link-transfer');
const barProgress = document.getElementById('link-progress');
const barCount = document.getElementById('link-count');
const barHint = document.getElementById('link-hint');
const cancelButton = document.getElementById('link-cancel');

const apis = { usb: 'usb' in navigator, serial: 'serial' in navigator };
// The module's table is read once it runs.
let ready = false;
let transfer = null;
// The files picked to send, checked in an instance of their own, which
// then sends them.
const picked = { instance: null, ready: false };
// Buttons by the converted files, which send their one file.
const fileButtons = [];

// How long the calculator may take to answer first: the module's default,
// or what the page's address asks for (?timeout=5).
function firstWait() {
  const asked = Number(new URLSearchParams(location.search).get('timeout'));
  const given = Number.isInteger(asked) && asked >= 1 ? asked : table.timeouts.default;
  return Math.min(given, table.timeouts.largest);
}

const linkUsable = () => window.isSecureContext && apis[cableSelect.value] && transfer === null && ready;

// The chosen calculator's traits, from the module.
const chosenModel = () => table.models?.find((m) => String(m.number) === calculatorSelect.value);

function showSupport() {
  const usable = linkUsable();
  sendMain.disabled = !usable || !picked.ready;
  receiveButton.disabled = !usable;
  screenButton.disabled = !usable;
  listButton.disabled = !usable || !chosenModel()?.answersRequests;
  for (const button of fileButtons) button.disabled = !usable;
  for (const button of linkResult.querySelectorAll('.receive-one')) button.disabled = !usable;
  if (!window.isSecureContext) {
    support.textContent = 'The browser reaches a cable only from a page opened from the disk, from this computer (localhost) or over HTTPS: open this page so.';
  } else if (!apis.usb && !apis.serial) {
    support.textContent = 'Reaching the calculator needs a browser with WebUSB (SilverLink) or Web Serial (gray link): Chrome, Edge or Opera on a computer. Firefox and Safari have neither; the link files can still be downloaded.';
  } else if (!apis[cableSelect.value]) {
    support.textContent = `This browser cannot reach the ${cableSelect.selectedOptions[0].text}; choose the other cable.`;
  } else {
    const model = chosenModel();
    support.textContent = model && !model.answersRequests ? `The TI-${model.number} shows its own variables in its LINK SEND menu; it has no list to ask for.` : '';
  }
}

// --- The files to send ------------------------------------------------------

// Each file checked whole by the module before any device is asked for:
// the reasons of those it refuses, or none.
async function checkFiles(k, files) {
  k._korbo_link_clear_files();
  const problems = [];
  const encoder = new TextEncoder();
  for (const { name, size, read } of files) {
    if (size > k._korbo_link_file_room()) {
      problems.push(`${name} is larger than any link file.`);
      continue;
    }
    let bytes;
    try {
      bytes = await read();
    } catch {
      problems.push(`${name} could not be read: it was changed or removed since it was picked. Pick it again.`);
      continue;
    }
    k.HEAPU8.set(bytes, k._korbo_link_file());
    const encoded = encoder.encode(name).subarray(0, k._korbo_link_incoming_room());
    k.HEAPU8.set(encoded, k._korbo_link_incoming());
    if (k._korbo_link_add_file(bytes.length, encoded.length) !== 0) problems.push(k.UTF8ToString(k._korbo_link_text()));
  }
  return problems;
}

async function filesPicked() {
  picked.ready = false;
  showSupport();
  sendChecked.replaceChildren();
  const files = [...sendFiles.files];
  if (files.length === 0) return;
  await started;
  picked.instance ??= await instantiate();
  const problems = await checkFiles(picked.instance, files.map((file) => ({
    name: file.name, size: file.size, read: async () => new Uint8Array(await file.arrayBuffer()) })));
  if (problems.length > 0) {
    for (const problem of problems) outcome(sendChecked, problem, 'refused', { spoken: false });
    announce(problems[0]);
  } else {
    const model = picked.instance._korbo_link_files_model();
    const words = files.length === 1 ? `${files[0].name} is ready to go to the TI-${model}.`
      : `${files.length} files are ready to go to the TI-${model}, in the order picked.`;
    outcome(sendChecked, words, 'done', { spoken: false });
    // The files say which calculator is at the cable's end.
    calculatorSelect.value = String(model);
    picked.ready = true;
  }
  showSupport();
}

// A button by a converted file, which sends that file alone.
export function sendButton(name, bytes) {
  const button = element('button', { type: 'button', class: 'link-send' }, 'Send to calculator');
  button.addEventListener('click', async () => {
    const k = await instantiate();
    const problems = await checkFiles(k, [{ name, size: bytes.length, read: async () => bytes }]);
    if (problems.length > 0) {
      linkResult.replaceChildren();
      return outcome(linkResult, problems[0], 'refused');
    }
    return link(button, k, `Sending ${name} to the calculator.`,
      (now) => k._korbo_link_start_send(firstWait(), cableNumber(), now));
  });
  fileButtons.push(button);
  button.disabled = !linkUsable();
  return button;
}

// --- One transfer -------------------------------------------------------------

const waitFor = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cableNumber = () => table.cables[cableSelect.value];

function stayOnPage(event) {
  event.preventDefault();
  event.returnValue = '';
}

function showProgress(k) {
  const now = performance.now();
  barProgress.value = k._korbo_link_progress_fraction(now);
  barCount.textContent = k.UTF8ToString(k._korbo_link_progress_text(now));
  barHint.textContent = k.UTF8ToString(k._korbo_link_hint());
}

// What came whole after a read, handed to the job.
function takeArrivals(k, arrived) {
  for (let kind; (kind = k._korbo_link_take()) !== table.takes.nothing;) arrived(kind);
}

// Moves bytes between the cable and the transfer until it ends.
async function drive(k, cable, t, arrived) {
  const incoming = k._korbo_link_incoming();
  const room = k._korbo_link_incoming_room();
  for (;;) {
    if (t.cancelled) k._korbo_link_cancel();
    else if (cable.gone) k._korbo_link_lost();
    const action = k._korbo_link_step(performance.now());
    if (action === table.actions.over) break;
    if (action === table.actions.write) {
      const at = k._korbo_link_step_bytes();
      const count = k._korbo_link_step_count();
      const wrote = await Promise.race([cable.write(k.HEAPU8.slice(at, at + count), k._korbo_link_step_wait())
        .then(() => true, () => false), t.stopped]);
      if (!t.cancelled) wrote ? k._korbo_link_written(count, performance.now()) : k._korbo_link_lost();
    } else {
      const got = await Promise.race([cable.read().catch(() => 'gone'), waitFor(Math.max(1, k._korbo_link_step_wait())).then(() => null),
        t.stopped.then(() => null)]);
      if (got === 'gone') k._korbo_link_lost();
      for (let at = 0; got && got !== 'gone' && at < got.length; at += room) {
        const piece = got.subarray(at, at + room);
        k.HEAPU8.set(piece, incoming);
        k._korbo_link_received(piece.length, performance.now());
        takeArrivals(k, arrived);
      }
      k._korbo_link_tick(performance.now());
    }
    showProgress(k);
  }
}

// One transfer: open the cable, start the module's transfer with begin
// (0, or 1 with the reason in its text), drive it, say how it ended, then
// give the cable back and the focus to the button that started it.
async function link(button, k, startWords, begin, arrived = () => {}, ended = async () => {}, check = () => 0) {
  if (transfer !== null) return;
  // What can be checked goes before any device is asked for.
  if (check() !== 0) {
    linkResult.replaceChildren();
    return outcome(linkResult, k.UTF8ToString(k._korbo_link_text()), 'refused');
  }
  let stop;
  transfer = { cancelled: false, stopped: new Promise((resolve) => { stop = resolve; }) };
  transfer.stop = stop;
  const t = transfer;
  showSupport();
  linkResult.replaceChildren();
  let cable = null;
  try {
    try {
      cable = await (cableSelect.value === 'usb' ? openUsb(table.cable) : openSerial(table.cable));
    } catch (error) {
      const problem = openingProblem(error, cableSelect.value === 'usb');
      if (problem) outcome(linkResult, problem, 'refused');
      return;
    }
    if (begin(performance.now()) !== 0) return outcome(linkResult, k.UTF8ToString(k._korbo_link_text()), 'refused');
    bar.hidden = false;
    showProgress(k);
    cancelButton.focus();
    announce(startWords);
    window.addEventListener('beforeunload', stayOnPage);
    await drive(k, cable, t, arrived);
    const kind = k.UTF8ToString(k._korbo_link_kind());
    outcome(linkResult, k.UTF8ToString(k._korbo_link_ending_text()), kind === 'done' ? 'done' : 'refused');
    linkResult.scrollIntoView?.({ block: 'nearest' });
    await ended(kind);
  } finally {
    window.removeEventListener('beforeunload', stayOnPage);
    await cable?.close();
    bar.hidden = true;
    transfer = null;
    showSupport();
    if (!button.disabled) button.focus();
  }
}

cancelButton.addEventListener('click', () => {
  if (transfer === null) return;
  transfer.cancelled = true;
  transfer.stop();
});

// --- The jobs -------------------------------------------------------------------

async function sendPicked() {
  if (!picked.ready) return;
  const names = [...sendFiles.files].map((file) => file.name).join(', ');
  const k = picked.instance;
  await link(sendMain, k, `Sending ${names} to the calculator.`,
    (now) => k._korbo_link_start_send(firstWait(), cableNumber(), now));
}

// The variables received: each offered for download, the first string
// extracted as a picked link file would be.
async function receive(button, name) {
  const k = await instantiate();
  const files = [];
  const begin = (now) => {
    k.HEAPU8.set(name, k._korbo_link_incoming());
    return k._korbo_link_start_receive(name.length, firstWait(), cableNumber(), now);
  };
  const arrived = () => {
    const size = k._korbo_link_arrival_file();
    const at = k._korbo_link_file();
    files.push({ name: k.UTF8ToString(k._korbo_link_file_name()), bytes: k.HEAPU8.slice(at, at + size),
      words: k.UTF8ToString(k._korbo_link_text()), string: k._korbo_link_arrival_is_string() === 1 });
  };
  const ended = async () => {
    for (const file of files) {
      if (files.length > 1) linkResult.append(element('p', { class: 'arrival' }, file.words));
      linkResult.append(downloadLink(linkResult, file.name, file.bytes, `received ${file.name}`));
    }
    const world = files.find((file) => file.string);
    if (world) await extractReceived(world.name, world.bytes);
  };
  const words = name.length > 0 ? 'Asking the TI-86 for a variable.' : 'Waiting for the calculator to send.';
  await link(button, k, words, begin, arrived, ended, () => k._korbo_link_check_name(name.length));
}

// The screen as a picture, and as a PNG to download, made by the
// browser's own encoder from the module's pixels.
async function screen() {
  const k = await instantiate();
  const model = Number(calculatorSelect.value);
  const ended = async (kind) => {
    if (kind !== 'done') return;
    // The module paints the pixels; the browser's encoder makes the PNG.
    const width = k._korbo_link_screen_width();
    const height = k._korbo_link_screen_height();
    const at = k._korbo_link_screen_image();
    const pixels = new ImageData(Uint8ClampedArray.from(k.HEAPU8.subarray(at, at + width * height * 4)), width, height);
    const canvas = element('canvas', { width, height });
    canvas.getContext('2d').putImageData(pixels, 0, 0);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const picture = element('img', { class: 'screen', alt: `The screen of the TI-${model}`, width, height });
    picture.src = URL.createObjectURL(png);
    linkResult.append(picture, downloadLink(linkResult, 'screen.png', png, 'screen.png'));
  };
  await link(screenButton, k, `Asking the TI-${model} for its screen.`,
    (now) => k._korbo_link_start_screen(model, firstWait(), cableNumber(), now), () => {}, ended);
}

// The TI-86's variables in a table, a Receive button by each string.
async function list() {
  const k = await instantiate();
  const rows = [];
  const arrived = () => {
    const at = k._korbo_link_arrival_raw_name();
    rows.push({ name: k.UTF8ToString(k._korbo_link_arrival_name()), kind: k.UTF8ToString(k._korbo_link_arrival_kind()),
      size: Number(k._korbo_link_arrival_size()), string: k._korbo_link_arrival_is_string() === 1,
      raw: k.HEAPU8.slice(at, at + k._korbo_link_arrival_raw_length()) });
  };
  const ended = async (kind) => {
    if (kind !== 'done') return;
    const table = element('table', { class: 'variables' });
    table.append(element('caption', {}, 'Variables on the TI-86'));
    const head = element('tr');
    for (const title of ['Name', 'Kind', 'Bytes', '']) head.append(element('th', { scope: 'col' }, title));
    table.append(head);
    for (const row of rows) {
      const line = element('tr');
      line.append(element('td', {}, row.name), element('td', {}, row.kind),
        element('td', { class: 'number' }, row.size.toLocaleString('en-US')));
      const cell = element('td');
      if (row.string) {
        const button = element('button', { type: 'button', class: 'receive-one', 'aria-label': `Receive ${row.name}` }, 'Receive');
        button.addEventListener('click', () => receive(button, row.raw));
        cell.append(button);
      }
      line.append(cell);
      table.append(line);
    }
    linkResult.append(table);
  };
  await link(listButton, k, 'Asking the TI-86 for its variables.',
    (now) => k._korbo_link_start_list(firstWait(), cableNumber(), now), arrived, ended);
}

export async function startLink() {
  sendFiles.addEventListener('change', () => filesPicked().catch(() => {}));
  sendForm.addEventListener('submit', (event) => { event.preventDefault(); sendPicked(); });
  receiveForm.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!receiveButton.disabled) receive(receiveButton, new TextEncoder().encode(receiveName.value));
  });
  screenButton.addEventListener('click', screen);
  listButton.addEventListener('click', list);
  cableSelect.addEventListener('change', showSupport);
  calculatorSelect.addEventListener('change', showSupport);
  showSupport();
  await started;
  ready = true;
  showSupport();
}
