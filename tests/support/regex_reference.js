// Runs a table of regular-expression cases through JavaScript's RegExp (with the unicode
// flag) and prints one line per case, for regex_object_test to compare against.
//
// Input (argv[2]): a JSON array of {pattern, subject, caseSensitive, multiline, global,
// replacement}. Output line: "0" when the pattern does not compile, else
// "1 <matches> <groups> <text of each match and each of its groups...> <replace output>",
// every text written as "b:" + base64 of its UTF-8 bytes.
'use strict';
const fs = require('fs');

const encode = (text) => 'b:' + Buffer.from(text ?? '', 'utf8').toString('base64');
const rows = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const lines = [];
for (const row of rows) {
    const flags = 'u' + (row.global ? 'g' : '') + (row.caseSensitive ? '' : 'i') +
        (row.multiline ? 'm' : '');
    let re;
    try {
        re = new RegExp(row.pattern, flags);
    } catch (e) {
        lines.push('0');
        continue;
    }
    const matches = [];
    if (row.global) {
        for (const m of row.subject.matchAll(re)) matches.push(m);
    } else {
        const m = re.exec(row.subject);
        if (m) matches.push(m);
    }
    const parts = ['1', matches.length, matches.length ? matches[0].length - 1 : 0];
    for (const m of matches) {
        for (const group of m) parts.push(encode(group));
    }
    parts.push(encode(row.subject.replace(re, row.replacement)));
    lines.push(parts.join(' '));
}
process.stdout.write(lines.join('\n') + '\n');
