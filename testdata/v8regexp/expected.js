// Matches each case of cases.tsv (stdin) in V8, anchored at the start
// ('y'), with the Unicode flag and 'i' where asked, and writes the cases V8
// compiles as JSON: [expression, ignore_case, input, groups or null], each
// group [start, length] or null.
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length);
const out = [];
for (const line of lines) {
  const [source, icase, input] = line.split('\t');
  let re;
  try {
    re = new RegExp(source, 'duy' + (icase === '1' ? 'i' : ''));
  } catch (e) {
    continue;
  }
  re.lastIndex = 0;
  const m = re.exec(input ?? '');
  out.push([source, icase === '1', input ?? '', m ? m.indices.map((x) => (x ? [x[0], x[1] - x[0]] : null)) : null]);
}
process.stdout.write('[\n' + out.map((c) => JSON.stringify(c)).join(',\n') + '\n]\n');
