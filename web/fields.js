// The field view of a link file, as the module's field program lays it
// out, behind a closed details element: offset, field, bytes and meaning,
// a group's fields numbered by their variable.
import { runProgram } from './runner.js';
import { element } from './page.js';

export async function showFields(where, name, bytes) {
  where.replaceChildren();
  const { status, lines } = await runProgram(['fields', 'view'], [{ name: 'view', bytes }]);
  if (status !== 0) return;
  const rows = lines.map((line) => line.split('\t'));
  const several = rows.some((row) => Number(row[6]) > 1);
  const table = element('table', { class: 'fields' });
  const head = element('tr');
  for (const title of ['Offset', 'Field', 'Bytes (hex)', 'Meaning']) head.append(element('th', { scope: 'col' }, title));
  table.append(head);
  for (const [field, offset, size, hex, meaning, state, variable] of rows) {
    const row = element('tr', { class: `field-${field} state-${state}` });
    const label = several && variable ? `${variable}: ${field} (${size})` : `${field} (${size})`;
    row.append(element('td', {}, offset), element('td', { class: 'field' }, label),
      element('td', { class: 'hex' }, hex), element('td', {}, meaning));
    table.append(row);
  }
  const details = element('details', { class: 'inside' });
  details.append(element('summary', {}, `Inside ${name}`));
  // On a narrow screen the table scrolls in its own box, not the page.
  const box = element('div', { class: 'fields-box', tabindex: '0', role: 'region', 'aria-label': `Fields of ${name}` });
  box.append(table);
  details.append(box);
  where.append(details);
}
