// The string-variable file that the format prescribes, built here for the
// tests independently of the product's code.
export function stringFile(model, name, payload, comment) {
  const nameBytes = Buffer.from(name, 'utf8');
  const head = Buffer.alloc(55);
  head.write(model === 86 ? '**TI86**' : '**TI85**', 0, 'latin1');
  head.set([0x1a, model === 86 ? 0x0a : 0x0c, 0], 8);
  Buffer.from(comment, 'utf8').subarray(0, 42).copy(head, 11);
  head.writeUInt16LE((payload.length + nameBytes.length + 10) & 0xffff, 53);
  const section = Buffer.concat([
    word(nameBytes.length + 4), word(payload.length + 2), Buffer.from([0x0c, nameBytes.length]),
    nameBytes, word(payload.length + 2), word(payload.length), payload,
  ]);
  let sum = 0;
  for (const byte of section) sum = (sum + byte) & 0xffff;
  return Buffer.concat([head, section, word(sum)]);
}

function word(value) {
  const bytes = Buffer.alloc(2);
  bytes.writeUInt16LE(value & 0xffff);
  return bytes;
}

// A string variable's data: its length word, then its bytes.
export function stringData(payload) {
  return Buffer.concat([word(payload.length), payload]);
}

// A link file of any variables ({ name, type, data }), their names as
// they are or, padded, blanked to 8 bytes as the TI-86's own files have
// them.
export function linkFile(model, variables, padded) {
  const head = Buffer.alloc(55);
  head.write(model === 86 ? '**TI86**' : '**TI85**', 0, 'latin1');
  head.set([0x1a, model === 86 ? 0x0a : 0x0c, 0], 8);
  const parts = [];
  for (const v of variables) {
    const name = Buffer.from(v.name, 'latin1');
    const field = padded ? Buffer.concat([name, Buffer.alloc(8 - name.length, 0x20)]) : name;
    parts.push(word(field.length + 4), word(v.data.length), Buffer.from([v.type, name.length]), field,
      word(v.data.length), v.data);
  }
  const section = Buffer.concat(parts);
  head.writeUInt16LE(section.length & 0xffff, 53);
  let sum = 0;
  for (const byte of section) sum = (sum + byte) & 0xffff;
  return Buffer.concat([head, section, word(sum)]);
}
