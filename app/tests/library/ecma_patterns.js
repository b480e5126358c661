// Runs pattern texts over texts with ECMAScript's own RegExp. Reads
//   {"patterns": [{"name", "source", "caseInsensitive"}], "inputs": [text, ...]}
// on stdin and prints, per pattern, per input, null for no match or the match's start (in UTF-16
// code units) followed by the whole match and each group (null for a group that took no part).
'use strict';
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const out = request.patterns.map((p) => {
    const re = new RegExp(p.source, p.caseInsensitive ? 'i' : '');
    return request.inputs.map((text) => {
      const m = re.exec(text);
      if (m === null) return null;
      return [m.index, ...Array.from(m, (g) => (g === undefined ? null : g))];
    });
  });
  process.stdout.write(JSON.stringify(out));
});
