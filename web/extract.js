// Copy a world out of a link file: dekorbo runs on the file picked,
// dropped or received, and its verdict is said in a player's words.
import { limits, runProgram, started } from './runner.js';
import { downloadLink, element, outcome, toolLines, upToFirstDot, whenSubmitted } from './page.js';
import { showFields } from './fields.js';

const extractForm = document.getElementById('extract-form');
const extractFile = document.getElementById('extract-file');
const extractName = document.getElementById('extract-name');
const extractResult = document.getElementById('extract-result');
const extractFields = document.getElementById('extract-fields');

// dekorbo's verdicts, as a player reads them: its own line, then ours.
const verdicts = [
  { line: 'This Korbo world is compressed', words: 'This is a Korbo world, stored compressed: its bytes are ready to download.', kind: 'done' },
  { line: "This Korbo world isn't compressed", words: 'This is a Korbo world, not compressed: its bytes are ready to download.', kind: 'done' },
  { line: "Error : this isn't a Korbo world", words: 'These bytes are no Korbo world (it begins otherwise); they are copied out all the same.', kind: 'refused' },
];

// What went wrong, as a player reads it, by dekorbo's line.
const failures = [
  { starts: "Couldn't allocate input buffer", words: 'The link file holds an empty string, or none: there is nothing to copy out.' },
  { starts: 'Error while reading', words: 'The link file ends before its string does: it is cut short, or no link file.' },
  { starts: 'Error while creating', words: 'The output could not be written: give it another name.' },
  { starts: 'Error while writing', words: 'The output could not be written: give it another name.' },
  { starts: 'Error : the output is the input', words: 'The output would be the link file itself: give it another name.' },
  { starts: 'Error while opening', words: 'The link file could not be opened.' },
];

// A link file picked, dropped or received: its output name and its fields.
async function linkFilePicked() {
  await started;
  const file = extractFile.files[0];
  extractResult.replaceChildren();
  if (!file) return;
  // The default output is never the link file itself.
  const stem = upToFirstDot(file.name);
  extractName.value = `${stem}.bin` !== file.name ? `${stem}.bin` : `${stem}-world.bin`;
  if (file.size > limits.largest_link_file) {
    extractFields.replaceChildren(element('p', { class: 'hint' }, `${file.name} is larger than any link file.`));
    return;
  }
  try {
    await showFields(extractFields, file.name, new Uint8Array(await file.arrayBuffer()));
  } catch {
    extractFields.replaceChildren(element('p', { class: 'hint' }, `${file.name} could not be read: pick it again.`));
  }
}

// Runs dekorbo; with spoken false the verdict is shown but not announced
// (a receive announces its own outcome).
async function extract({ spoken = true } = {}) {
  extractResult.replaceChildren();
  const file = extractFile.files[0];
  if (!file) return outcome(extractResult, 'Pick a link file first.', 'refused');
  const output = extractName.value;
  let bytes;
  try {
    // dekorbo never reads past this offset, so the rest of a large file
    // can stay where it is.
    bytes = new Uint8Array(await file.slice(0, limits.extraction_reads_below).arrayBuffer());
  } catch {
    return outcome(extractResult, `${file.name} could not be read: it was changed or removed since it was picked. Pick it again.`, 'refused');
  }
  const { status, lines, FS } = await runProgram(['dekorbo', file.name, output], [{ name: file.name, bytes }]);
  // The verdict is the program's own line, just before "Done !".
  const done = lines.lastIndexOf('Done !');
  const verdict = done > 0 ? verdicts.find((v) => v.line === lines[done - 1]) : undefined;
  if (verdict) {
    outcome(extractResult, verdict.words, verdict.kind, { tag: 'verdict', spoken });
  } else {
    const line = lines.filter((l) => l !== '' && !l.startsWith('DEKORBO')).at(-1) ?? '';
    const failure = failures.find((f) => line.startsWith(f.starts));
    outcome(extractResult, failure?.words ?? `Nothing was copied out: ${line}.`, 'refused', { spoken });
  }
  // Only a run that reached "Done !" wrote its output; whatever else the
  // file system holds under the name (a folder, the input) is no output.
  let written = new Uint8Array(0);
  try {
    if (done > 0) written = FS.readFile(output);
  } catch { /* not a file: nothing to offer */ }
  if (written.length > 0) extractResult.append(downloadLink(extractResult, output, written));
  toolLines(extractResult, 'dekorbo', lines, status);
}

// A link file received from the calculator, extracted as a picked one.
export async function extractReceived(name, bytes) {
  const picked = new DataTransfer();
  picked.items.add(new File([bytes], name));
  extractFile.files = picked.files;
  await linkFilePicked();
  await extract({ spoken: false });
}

export function startExtract() {
  extractFile.addEventListener('change', linkFilePicked);
  whenSubmitted(extractForm, () => extract(), extractResult, started);
}
