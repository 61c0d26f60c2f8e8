#!/usr/bin/env node
'use strict';
// Loads the native module and hands it the command-line words.
const path = require('node:path');

const root = path.join(__dirname, '..');
let quire;
try {
  quire = require(path.join(root, 'build', 'quire.node'));
} catch (err) {
  process.stderr.write(`quire: cannot load the native module (in a clone run scripts/setup; an installed package needs the libraries the README names): ${err.message}\n`);
  process.exit(1);
}

quire.run(['quire', ...process.argv.slice(2)]).catch((err) => {
  process.stderr.write(`${err && err.message !== undefined ? err.message : err}\n`);
  process.exitCode = 1;
});
