// Runs the page's whole vitest suite and closes with "N passed, M failed", read from vitest's JSON
// report, so the CI's reader finds a line it knows. Fails when any test or test file failed.
//
//   node tests/run-vitest.mjs

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const vitest = path.join(frontend, 'node_modules', 'vitest', 'vitest.mjs');
if (!existsSync(vitest)) {
  console.error(`vitest is not installed in ${frontend}/node_modules: run npm ci there first`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const reportDir = mkdtempSync(path.join(tmpdir(), 'hvx-vitest-'));
const report = path.join(reportDir, 'report.json');
try {
  const run = spawnSync(
    process.execPath,
    [vitest, 'run', '--reporter=default', '--reporter=json', `--outputFile.json=${report}`],
    { cwd: frontend, stdio: 'inherit', env: { ...process.env, CI: '1' } },
  );
  let passed = 0;
  let failed = 1;
  if (existsSync(report)) {
    const result = JSON.parse(readFileSync(report, 'utf8'));
    passed = result.numPassedTests;
    // A test file that fails to load counts as a failure even though it holds no failed test.
    const brokenFiles = result.testResults.filter((file) => file.status === 'failed' && file.assertionResults.length === 0);
    failed = result.numFailedTests + brokenFiles.length;
  }
  if (run.status !== 0 && failed === 0) failed = 1;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
} finally {
  rmSync(reportDir, { recursive: true, force: true });
}
