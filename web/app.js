// The page's one script. It moves files between the form and the
// programs, and shows what they print: every byte of a link file and
// every judgement of the field view come from the C++ module.
import createKorbo from './korbo.js';

// The module is compiled once; each job runs in an instance of its own,
// since a program's run ends with its exit.
let compiled = null;

function instantiateWasm(imports, receive) {
  compiled ??= WebAssembly.compileStreaming(fetch(new URL('korbo.wasm', import.meta.url)));
  compiled
    .then((module) => WebAssembly.instantiate(module, imports).then((i) => receive(i, module)))
    .catch((error) => console.error(error));
  return {};
}

// Runs one program on an in-memory file system holding the inputs (name
// and bytes, or name and a size for a file too large to read); gives its
// exit status, its lines and that file system.
async function run(args, inputs) {
  const lines = [];
  let status = null;
  const instance = await createKorbo({
    instantiateWasm,
    print: (text) => lines.push(text),
    printErr: (text) => lines.push(text),
    onExit: (code) => { status = code; },
  });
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
  where.append(table);
}

// A file's name up to its first dot: the variable kalvars names after it,
// and the stem of an extracted world's default name.
function upToFirstDot(name) {
  return name.split('.')[0];
}

function outcome(where, text, kind) {
  where.append(element('p', { class: `outcome ${kind}` }, text));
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

convertFile.addEventListener('change', () => {
  const file = convertFile.files[0];
  if (file) convertName.value = upToFirstDot(file.name);
});
convertDescription.addEventListener('input', showCount);

async function convert() {
  convertResult.replaceChildren();
  const file = convertFile.files[0];
  if (!file) return outcome(convertResult, 'Pick a file to convert first.', 'refused');
  const variable = convertName.value;
  // A name taken from a file name holds no dot and no slash.
  if (/[./]/.test(variable)) {
    return outcome(convertResult, `The variable name '${variable}' cannot be used: a name made from a file name holds no '.' and no '/'.`, 'refused');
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
  const view = element('div');
  convertResult.append(view);
  await showFields(view, output, bytes);
}

// --- Extract ---------------------------------------------------------------

const extractFile = document.getElementById('extract-file');
const extractName = document.getElementById('extract-name');
const extractResult = document.getElementById('extract-result');
const extractFields = document.getElementById('extract-fields');

extractFile.addEventListener('change', async () => {
  await started;
  const file = extractFile.files[0];
  extractResult.replaceChildren();
  if (!file) return;
  extractName.value = `${upToFirstDot(file.name)}.bin`;
  if (file.size <= limits.largest_link_file) {
    await showFields(extractFields, file.name, new Uint8Array(await file.arrayBuffer()));
  } else {
    extractFields.replaceChildren(element('p', { class: 'hint' }, `${file.name} is larger than any link file.`));
  }
});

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
    extractResult.append(element('p', { class: `verdict ${kind}` }, `${verdict} (exit status ${status})`));
  } else {
    outcome(extractResult, `Not extracted (exit status ${status}).`, 'refused');
  }
  extractResult.append(linesBlock(lines));
  const written = FS.analyzePath(output).exists ? FS.readFile(output) : new Uint8Array(0);
  if (written.length > 0) extractResult.append(downloadLink(extractResult, output, written));
}

// --- Forms and dropping ----------------------------------------------------

// A job that cannot run at all (the module did not load) says so where
// its result would be.
function whenSubmitted(form, job, result) {
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    started.then(job).catch((error) => {
      result.replaceChildren();
      outcome(result, `The page could not run the program: ${error}`, 'refused');
    });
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
