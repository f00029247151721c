// Makes korbo.html, the whole page in one file that works opened from the
// disk: the style and the scripts inline, the module's bytes inside the
// script as base64, the icon as a data address, and a content security
// policy as strict as the site's, with the hashes of what is inline in
// place of 'self'. The scripts are the page's modules in the order of
// files.txt, each after those it imports, their import lines dropped and
// their exports made plain declarations of the one script; two modules
// declaring the same name stop the build.
//
//   node single_file.mjs SOURCE_FOLDER SITE_FOLDER OUTPUT
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [source, site, output] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(source, name), 'utf8');
const listed = read('files.txt').split('\n').filter((line) => line !== '' && !line.startsWith('#'));
const scripts = listed.filter((name) => name.endsWith('.js'));

// The script: the module's bytes, the module's factory, then each module.
const declared = new Map();
function plain(name, text) {
  const lines = text.split('\n').filter((line) => !/^import .* from '\.\/[\w.]+';$/.test(line));
  for (const line of lines) {
    const found = /^(?:export )?(?:async )?(?:function|const|let|class) (\w+)/.exec(line);
    if (!found) continue;
    if (declared.has(found[1])) throw new Error(`${found[1]} is declared in ${declared.get(found[1])} and ${name}`);
    declared.set(found[1], name);
  }
  return lines.map((line) => line.replace(/^export (?=(async )?(function|const|let|class) )/, '')).join('\n');
}
const factory = fs.readFileSync(path.join(site, 'korbo.js'), 'utf8').replace(/^export default createKorbo;\s*$/m, '');
const wasm = fs.readFileSync(path.join(site, 'korbo.wasm')).toString('base64');
const script = [`const korboWasmBase64 = '${wasm}';`, factory,
  ...scripts.map((name) => plain(name, read(name)))].join('\n');
const style = read('style.css');
const icon = `data:image/svg+xml;base64,${Buffer.from(read('icon.svg')).toString('base64')}`;

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text).digest('base64')}'`;
const policy = `default-src 'none'; script-src ${hash(script)} 'wasm-unsafe-eval'; style-src ${hash(style)}; ` +
  "img-src data: blob:; base-uri 'none'; form-action 'none'";

let page = read('index.html');
const replace = (pattern, by) => {
  if (!pattern.test(page)) throw new Error(`index.html has no ${pattern}`);
  page = page.replace(pattern, () => by);
};
replace(/<meta http-equiv="Content-Security-Policy" content="[^"]*">/, `<meta http-equiv="Content-Security-Policy" content="${policy}">`);
replace(/<link rel="icon" href="icon.svg" type="image\/svg\+xml">/, `<link rel="icon" href="${icon}" type="image/svg+xml">`);
replace(/<link rel="manifest" href="manifest.webmanifest">\n/, '');
replace(/<link rel="stylesheet" href="style.css">/, `<style>${style}</style>`);
replace(/<script type="module" src="main.js"><\/script>/, `<script type="module">${script}</script>`);
fs.writeFileSync(output, page);
