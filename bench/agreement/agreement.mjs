// How far the imported rules agree with a full Adblock-syntax engine on a set of request URLs.
//
//   node bench/agreement/agreement.mjs LIST.txt RULES.reg REQUESTS.tsv
//
// LIST.txt is the filter list, RULES.reg what `vantrel import-easylist LIST.txt` made of it,
// REQUESTS.tsv lines of type<TAB>host<TAB>path<TAB>url. The reference engine is
// @ghostery/adblocker (bench/agreement/package.json; `npm install` in this folder, or set
// NODE_PATH to a folder holding it). Each request is asked as coming from a third-party page,
// since the set carries no page URL. Ours are matched as the module matches them: the request's
// host as the host gives it (with a leading dot) selects the most specific site, that site's
// patterns and then the defaults' are tried in stored order as case-insensitive substrings of
// host + path, and the first match decides (block, or allow).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [listFile, rulesFile, requestsFile] = process.argv.slice(2);
if (!requestsFile) {
  console.error('usage: node agreement.mjs LIST.txt RULES.reg REQUESTS.tsv');
  process.exit(1);
}
const require = createRequire(import.meta.url);
const adblocker = require('@ghostery/adblocker');
const { FiltersEngine, Request } = adblocker;
const engineVersion = require('@ghostery/adblocker/package.json').version;

// Registry text: the sites' Ads\Patterns keys, values "name"=dword:0000000N (1 blocks).
function readSites(text) {
  const sites = new Map();
  let current = null;
  for (const raw of text.split(/\r?\n/)) {
    const key = raw.match(/^\[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(.+)\\Ads\\(Patterns|Sizes)\]$/i);
    if (key) {
      current = key[2].toLowerCase() === 'patterns' ? key[1].toLowerCase() : null;
      if (current !== null && !sites.has(current)) sites.set(current, []);
      continue;
    }
    if (raw.startsWith('[')) { current = null; continue; }
    if (current === null) continue;
    const value = raw.match(/^"((?:[^"\\]|\\.)*)"=dword:([0-9a-fA-F]{8})$/);
    if (!value) continue;
    const pattern = value[1].replace(/\\(.)/g, '$1').replace(/[A-Z]/g, (c) => c.toLowerCase());
    sites.get(current).push({ pattern, block: parseInt(value[2], 16) === 1 });
  }
  return sites;
}

function ourAnswer(sites, host, path) {
  const field = host.startsWith('.') ? host : '.' + host;
  const subject = (field + path).replace(/[A-Z]/g, (c) => c.toLowerCase());
  let site = null;
  for (let name = field.toLowerCase(); ;) {
    if (sites.has(name)) { site = sites.get(name); break; }
    const dot = name.indexOf('.');
    if (dot < 0) break;
    name = name.slice(dot + 1);
  }
  for (const list of [site, sites.get('(defaults)')]) {
    if (!list) continue;
    for (const p of list) if (subject.includes(p.pattern)) return { answer: p.block ? 'block' : 'allow', pattern: p.pattern };
  }
  return { answer: 'none', pattern: '' };
}

const engine = FiltersEngine.parse(readFileSync(listFile, 'utf8'), { loadCosmeticFilters: false });
const sites = readSites(readFileSync(rulesFile, 'latin1'));
let refBlocked = 0, bothBlocked = 0, refAllowed = 0, onlyOurs = 0;
const missed = [], extra = [];
for (const line of readFileSync(requestsFile, 'utf8').split('\n')) {
  if (!line || line.startsWith('#')) continue;
  const [type, host, path, url] = line.split('\t');
  // The set names frames as Adblock rules do; the engine takes the browser's request types.
  const engineType = type === 'subdocument' ? 'sub_frame' : type;
  const request = Request.fromRawDetails({ url, type: engineType, sourceUrl: 'https://third-party-page.example/' });
  const reference = engine.match(request).match;
  const answer = ourAnswer(sites, host, path);
  const ours = answer.answer === 'block';
  if (reference) {
    ++refBlocked;
    if (ours) ++bothBlocked; else missed.push(`${type}\t${url}`);
  } else {
    ++refAllowed;
    if (ours) { ++onlyOurs; extra.push(`${type}\t${url}\t${answer.pattern}`); }
  }
}
const pct = (a, b) => (b === 0 ? 0 : (100 * a) / b).toFixed(2);
console.log(`reference: @ghostery/adblocker ${engineVersion}`);
console.log(`requests blocked by the reference: ${refBlocked}; matched by ours: ${bothBlocked} (${pct(bothBlocked, refBlocked)}%)`);
console.log(`requests allowed by the reference: ${refAllowed}; matched by ours: ${onlyOurs} (${pct(onlyOurs, refAllowed)}%)`);
if (process.env.AGREEMENT_DETAILS) {
  console.log('-- blocked by the reference only:\n' + missed.join('\n'));
  console.log('-- blocked by ours only:\n' + extra.join('\n'));
}
