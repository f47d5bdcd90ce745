// How far the module's decisions agree with a full Adblock-syntax engine on a set of requests.
//
//   node bench/agreement/agreement.mjs LIST.txt[,LIST2.txt...] DECISIONS.tsv REQUESTS.tsv
//
// LIST.txt are the filter lists (EasyList, EasyPrivacy) the rules were installed from; REQUESTS.tsv
// lines of type<TAB>host<TAB>path<TAB>url; DECISIONS.tsv what the installed module answered for
// them, `vantrel request --tsv REQUESTS.tsv --page https://third-party-page.example/` (one line
// each: type, host, path, blocked|allowed|passed, rule). The reference engine is
// @ghostery/adblocker (bench/agreement/package.json; `npm install` in this folder, or set
// NODE_PATH to a folder holding it), given the same lists and each request's type. Every request
// is asked as coming from one third-party page, since the set carries no page URL; repeats count
// each time.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [listFiles, decisionsFile, requestsFile] = process.argv.slice(2);
if (!requestsFile) {
  console.error('usage: node agreement.mjs LIST.txt[,LIST2.txt...] DECISIONS.tsv REQUESTS.tsv');
  process.exit(1);
}
const require = createRequire(import.meta.url);
const { FiltersEngine, Request } = require('@ghostery/adblocker');
const engineVersion = require('@ghostery/adblocker/package.json').version;

// The set's types as the engine's request types.
const ENGINE_TYPES = { subdocument: 'sub_frame', xhr: 'xmlhttprequest', fetch: 'xmlhttprequest' };
const PAGE = 'https://third-party-page.example/';

const lists = listFiles.split(',').map((f) => readFileSync(f, 'utf8'));
const engine = FiltersEngine.parse(lists.join('\n'), { loadCosmeticFilters: false });

const lines = (file) => readFileSync(file, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
const requests = lines(requestsFile).map((l) => l.split('\t'));
const decisions = lines(decisionsFile).map((l) => l.split('\t'));
if (decisions.length !== requests.length) {
  console.error(`${decisionsFile} has ${decisions.length} decisions for ${requests.length} requests`);
  process.exit(1);
}

const byType = new Map();
const row = (type) => {
  if (!byType.has(type)) byType.set(type, { refBlocked: 0, both: 0, refAllowed: 0, onlyOurs: 0 });
  return byType.get(type);
};
const all = row('(all)');
const missed = [], extra = [];
requests.forEach(([type, host, path, url], i) => {
  const [dType, dHost, dPath, answer, rule] = decisions[i];
  if (dType !== type || dHost !== host || dPath !== path) {
    console.error(`decision ${i + 1} is for ${dType} ${dHost}${dPath}, the request is ${type} ${host}${path}`);
    process.exit(1);
  }
  const request = Request.fromRawDetails({ url, type: ENGINE_TYPES[type] || type, sourceUrl: PAGE });
  const reference = engine.match(request).match;
  const ours = answer === 'blocked';
  for (const r of [all, row(type)]) {
    if (reference) {
      ++r.refBlocked;
      if (ours) ++r.both;
    } else {
      ++r.refAllowed;
      if (ours) ++r.onlyOurs;
    }
  }
  if (reference && !ours) missed.push(`${type}\t${url}`);
  if (!reference && ours) extra.push(`${type}\t${url}\t${rule}`);
});

const pct = (a, b) => (b === 0 ? 0 : (100 * a) / b).toFixed(2);
console.log(`reference: @ghostery/adblocker ${engineVersion}; lists: ${listFiles}`);
console.log(`requests blocked by the reference: ${all.refBlocked}; blocked by ours: ${all.both} (${pct(all.both, all.refBlocked)}% recall)`);
console.log(`requests allowed by the reference: ${all.refAllowed}; blocked by ours: ${all.onlyOurs} (${pct(all.onlyOurs, all.refAllowed)}% false hits)`);
console.log('by type: type, blocked by the reference, of them by ours, allowed by the reference, of them blocked by ours');
for (const [type, r] of [...byType.entries()].sort()) {
  if (type !== '(all)') console.log(`  ${type}\t${r.refBlocked}\t${r.both}\t${r.refAllowed}\t${r.onlyOurs}`);
}
if (process.env.AGREEMENT_DETAILS) {
  console.log('-- blocked by the reference only:\n' + missed.join('\n'));
  console.log('-- blocked by ours only:\n' + extra.join('\n'));
}
