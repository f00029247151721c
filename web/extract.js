// Copy a world out of a link file: dekorbo runs on the file picked,
// dropped or received, and its verdict is said in a player's words.
import { extraction, runProgram, started, table } from './runner.js';
import { clearResult, downloadLink, element, outcome, shownName, toolLines, unreadableWords, upToFirstDot, whenSubmitted } from './page.js';
import { showFields } from './fields.js';

const extractForm = document.getElementById('extract-form');
const extractFile = document.getElementById('extract-file');
const extractName = document.getElementById('extract-name');
const extractResult = document.getElementById('extract-result');
const extractFields = document.getElementById('extract-fields');

// What a payload is, as a player reads it, by the module's verdict.
const verdicts = {
  compressed: { words: 'This is a Korbo world, stored compressed: its bytes are ready to download.', kind: 'done' },
  'not-compressed': { words: 'This is a Korbo world, not compressed: its bytes are ready to download.', kind: 'done' },
  'not-a-world': { words: 'These bytes are no Korbo world (it begins otherwise); they are copied out all the same.', kind: 'refused' },
};

const count = (n) => n.toLocaleString('en-US');

// What the file is, when it is not a link file of one string whole, in
// the words that go before the verdict: the module names the kind.
function fileWords(view, size, copied) {
  const bytes = `${count(view.payload)} bytes`;
  switch (view.file) {
    case 'damaged':
      return copied ? `This link file is damaged (its lengths or its checksum disagree with its bytes): the ${bytes} where its string lies are copied out as they stand, but may not be what was sent.` : null;
    case 'group':
      return `This is a group file of ${count(view.variables)} variables: only the first one's ${bytes} are copied out.`;
    case 'not-a-string':
      return `This link file holds no string but another kind of variable: its ${bytes} are copied out as a string's would be.`;
    case 'no-link-file':
      return copied ? `This is no link file (it has no TI-85 or TI-86 signature): the ${bytes} found where a string would lie are copied out, but mean nothing.`
        : 'This is no link file: it has no TI-85 or TI-86 signature, and no string to copy out.';
    case 'too-large':
      return `This file has ${count(size)} bytes, more than any link file: it is no link file${copied ? `; the ${bytes} found where a string would lie are copied out, but mean nothing` : ', and no string comes out of it'}.`;
    case 'too-small':
      return copied ? null : `This file has ${count(size)} bytes, fewer than any link file: it is no link file, and no string comes out of it.`;
    default:
      return null;
  }
}

// Why nothing was copied, when the file itself does not say more.
function failureWords(view, input, output) {
  if (output === input) return 'The output would be the link file itself: give it another name.';
  if (view.reads === 'empty') return 'The link file holds an empty string: there is nothing to copy out.';
  if (view.reads === 'cut-short') return 'The link file ends before its string does: it is cut short.';
  return 'The output could not be written: give it another name.';
}

// A link file picked, dropped or received: its output name and its fields.
async function linkFilePicked() {
  await started;
  const file = extractFile.files[0];
  clearResult(extractResult);
  if (!file) return;
  // The default output is never the link file itself.
  const stem = upToFirstDot(file.name);
  extractName.value = `${stem}.bin` !== file.name ? `${stem}.bin` : `${stem}-world.bin`;
  if (file.size > table.limits.largestLinkFile) {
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
  clearResult(extractResult);
  const file = extractFile.files[0];
  if (!file) return outcome(extractResult, 'Pick a link file first.', 'refused');
  const output = extractName.value;
  let bytes;
  try {
    // dekorbo never reads past this offset, so the rest of a large file
    // can stay where it is.
    bytes = new Uint8Array(await file.slice(0, table.limits.extractionReadsBelow).arrayBuffer());
  } catch {
    return outcome(extractResult, unreadableWords(file.name), 'refused');
  }
  const view = await extraction(bytes, file.size);
  const { lines, FS } = await runProgram(['dekorbo', file.name, output], [{ name: file.name, bytes }]);
  // A run that copied the payload wrote exactly its bytes; whatever else
  // the file system holds under the name (a folder, the input) is no
  // output.
  let written = new Uint8Array(0);
  try {
    written = FS.readFile(output);
  } catch { /* not a file: nothing to offer */ }
  const copied = view.payload > 0 && written.length === view.payload;
  const said = fileWords(view, file.size, copied);
  if (copied) {
    const verdict = verdicts[view.verdict];
    const warned = said !== null;
    outcome(extractResult, warned ? `${said} ${verdict.words}` : verdict.words, warned ? 'refused' : verdict.kind, { tag: 'verdict', spoken });
    extractResult.append(downloadLink(shownName(output), written));
  } else {
    outcome(extractResult, (output === file.name ? null : said) ?? failureWords(view, file.name, output), 'refused', { spoken });
  }
  toolLines(extractResult, 'dekorbo', lines);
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
