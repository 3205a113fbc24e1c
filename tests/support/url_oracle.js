// Parses URLs with Node's built-in WHATWG URL, for the differential test of our own parser.
// Usage: node url_oracle.js CASES.json OUT.json
// CASES.json holds [{"input": "...", "base": "..." or null}, ...]; OUT.json gets one entry per case,
// either {"failure": true} or the serialisation and the getters.
'use strict';
const fs = require('fs');

const [casesPath, outPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
const results = cases.map(({ input, base }) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    const { href, protocol, username, password, host, hostname, port, pathname, search, hash } = url;
    return { href, protocol, username, password, host, hostname, port, pathname, search, hash };
  } catch (e) {
    return { failure: true };
  }
});
fs.writeFileSync(outPath, JSON.stringify(results));
