// Turn a file into a link file: kalvars runs on the file picked or
// dropped, the result is said in a player's words, offered for download
// and, when the calculator takes it, for sending.
import { largestPayload, runProgram, started, table } from './runner.js';
import { clearResult, downloadLink, element, outcome, shownName, toolLines, unreadableWords, upToFirstDot, whenSubmitted } from './page.js';
import { showFields } from './fields.js';
import { sendButton } from './link.js';

const convertForm = document.getElementById('convert-form');
const convertFile = document.getElementById('convert-file');
const convertName = document.getElementById('convert-name');
const convertModel = document.getElementById('convert-model');
const convertDescription = document.getElementById('convert-description');
const convertResult = document.getElementById('convert-result');
const convertCount = document.getElementById('convert-count');
const convertNameHint = document.getElementById('convert-name-hint');
const nameHint = convertNameHint.textContent;

// The description as kalvars takes it: the words at blanks and tabs.
function descriptionWords() {
  return convertDescription.value.split(/[ \t]+/).filter((word) => word !== '');
}

function showCount() {
  const commentSize = table.limits?.commentSize;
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

function filePicked() {
  const file = convertFile.files[0];
  clearResult(convertResult);
  pickedName = file ? upToFirstDot(file.name) : null;
  if (file) convertName.value = pickedName;
  convertNameHint.textContent = pickedName !== null && convertName.value !== pickedName
    ? 'The file\'s name holds a line break, which this field cannot show: the variable keeps it, as kalvars would, unless you edit the name.'
    : nameHint;
}

// The variable name of the job: the file's own while the field shows it.
function variableName() {
  const shown = pickedName?.replace(/[\r\n]/g, '');
  return pickedName !== null && convertName.value === shown ? pickedName : convertName.value;
}

// kalvars's refusals, as a player reads them, by the kind the module's
// table gives its exit status.
async function refusalWords(status, nameBytes, file) {
  switch (table.kalvars[status]) {
    case 'unfit':
      return `${shownName(file.name)} has ${file.size.toLocaleString('en-US')} bytes, and a link file with this variable name holds ${(await largestPayload(nameBytes)).toLocaleString('en-US')} at the most.`;
    case 'input-is-output':
      return 'The link file would replace the file itself: give the variable another name.';
    default:
      return 'The file could not be converted: kalvars stopped, and what it printed below says why.';
  }
}

async function convert() {
  clearResult(convertResult);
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
  if (nameBytes > table.limits.longestName) {
    return outcome(convertResult, `The variable name cannot be used: it has ${nameBytes} bytes, and a link file holds ${table.limits.longestName} at the most (the calculator takes 1 to ${table.limits.calculatorNameLimit}).`, 'refused');
  }
  const model = convertModel.value;
  const output = variable + table.models.find((m) => String(m.number) === model).extension;
  // The input keeps its own name, so that the tool's lines name it, unless
  // the name was edited or is the output's own: then it is named by the
  // variable alone, which kalvars turns into the same variable.
  const ownName = upToFirstDot(file.name) === variable && file.name !== output;
  const input = ownName ? file.name : variable || '.in';
  let given;
  try {
    // A file too large for any string is not read at all.
    given = file.size >= table.limits.noStringHolds ? { name: input, size: file.size }
      : { name: input, bytes: new Uint8Array(await file.arrayBuffer()) };
  } catch {
    return outcome(convertResult, unreadableWords(file.name), 'refused');
  }
  const { status, lines, FS } = await runProgram(['kalvars', input, model, ...descriptionWords()], [given]);
  if (table.kalvars[status] !== 'done') {
    outcome(convertResult, await refusalWords(status, nameBytes, file), 'refused');
    toolLines(convertResult, 'kalvars', lines);
    return;
  }
  const bytes = FS.readFile(output);
  const takes = nameBytes >= 1 && nameBytes <= table.limits.calculatorNameLimit;
  const size = bytes.length.toLocaleString('en-US');
  const shown = shownName(output);
  const limit = `1 to ${table.limits.calculatorNameLimit}`;
  outcome(convertResult, takes ? `${shown} is ready for the TI-${model}: ${size} bytes.`
    : nameBytes === 0 ? `${shown} is made (${size} bytes), but its variable has no name (the file's name begins with a dot), and the TI-${model} takes names of ${limit} bytes: type one in Variable name and convert again.`
      : `${shown} is made (${size} bytes), but the TI-${model} will refuse it: its variable name has ${nameBytes} bytes, and the calculator takes ${limit}. Give it a shorter name.`,
  takes ? 'done' : 'refused');
  convertResult.append(downloadLink(shown, bytes));
  if (takes) convertResult.append(sendButton(shown, bytes));
  toolLines(convertResult, 'kalvars', lines);
  const view = element('div');
  convertResult.append(view);
  await showFields(view, output, bytes);
}

export function startConvert() {
  convertFile.addEventListener('change', filePicked);
  convertDescription.addEventListener('input', showCount);
  started.then(showCount);
  whenSubmitted(convertForm, convert, convertResult, started);
}
