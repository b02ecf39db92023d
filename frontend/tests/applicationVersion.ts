// The application's version as the build writes it, once, in the top-level project(), for the tests
// that show it.
import { readFileSync } from 'node:fs';
import path from 'node:path';

const projectLine = /project\(\s*\S+\s+VERSION\s+([^\s)]+)/.exec(
  readFileSync(path.resolve(__dirname, '../../CMakeLists.txt'), 'utf8'),
);
if (!projectLine) throw new Error('no VERSION in the project() of the top-level CMakeLists.txt');

export const applicationVersion = projectLine[1];
