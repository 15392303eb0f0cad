// Prints the end-to-end tests that failed and then passed on a retry, one a
// line, from Playwright's JSON report: node scripts/e2e-flaky.mjs report.json
import { readFileSync } from 'node:fs';

const report = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const walk = (suite, titles) => {
  const here = suite.title ? [...titles, suite.title] : titles;
  for (const spec of suite.specs ?? []) {
    for (const t of spec.tests ?? []) {
      if (t.status === 'flaky') console.log(`${spec.file}:${spec.line} › ${[...here.slice(1), spec.title].join(' › ')}`);
    }
  }
  for (const child of suite.suites ?? []) walk(child, here);
};
for (const suite of report.suites ?? []) walk(suite, []);
