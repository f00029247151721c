// The tools' WebAssembly module: compiled once, then a fresh instance for
// each job, since a program's run ends with its exit. A program's run
// gives its exit status, its lines and its file system; a transfer keeps
// its instance for as long as it lasts.
import createKorbo from './korbo.js';

let compiled = null;

// The module's bytes: those the page carries itself (korbo.html, where
// they stand in the page as base64), or korbo.wasm beside the page. Simple
// hosts serve korbo.wasm as application/octet-stream, which streaming
// compilation refuses: its bytes are compiled instead. A module that
// cannot be had at all is tried again by the next job.
function compileModule() {
  if (typeof korboWasmBase64 === 'string') {
    compiled ??= WebAssembly.compile(Uint8Array.from(atob(korboWasmBase64), (c) => c.charCodeAt(0)));
    return compiled;
  }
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
export async function instantiate(options = { print: () => {}, printErr: () => {} }) {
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
export async function runProgram(args, inputs) {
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

// What the page needs to know, in one table from the module: the files'
// limits, the models, the cables and their line, the transfer's waits,
// the numbers the module's calls answer with, and the tools' statuses.
// Known once the page has started the module for the first time.
export const table = {};

export const started = instantiate().then((k) => {
  Object.assign(table, JSON.parse(k.UTF8ToString(k._korbo_page_table())));
});

// What dekorbo will make of a file (its first bytes, up to what dekorbo
// reads, and its whole size), from the module: the payload it copies,
// whether the file holds it all, its verdict, and what the file is.
export async function extraction(bytes, size) {
  const k = await instantiate();
  k.HEAPU8.set(bytes.subarray(0, k._korbo_page_file_room()), k._korbo_page_file());
  return JSON.parse(k.UTF8ToString(k._korbo_extraction(Math.min(bytes.length, k._korbo_page_file_room()), size)));
}

// The largest file kalvars packs beside a name of that many bytes.
export async function largestPayload(nameBytes) {
  const k = await instantiate();
  return k._korbo_largest_payload(nameBytes);
}
