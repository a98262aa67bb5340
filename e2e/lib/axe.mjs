// Accessibility scan of whatever the page shows now: axe-core's WCAG 2 A/AA
// rules, failing on critical or serious findings. Every flow runs it on each
// screen it visits.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const FAILING = new Set(['critical', 'serious']);

// Findings as plain data: the rule, its impact and where it hit.
export async function axeViolations(host) {
  const loaded = await host.execute('return typeof window.axe === "object"');
  if (!loaded) await host.execute(axeSource);
  return host.evaluate(
    `const [tags] = arguments;
     const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
     return result.violations.map((v) => ({
       id: v.id,
       impact: v.impact,
       help: v.help,
       targets: v.nodes.map((n) => n.target.join(' ')),
     }));`,
    TAGS,
  );
}

export function describeViolations(violations) {
  return violations
    .map((v) => `  ${v.id} (${v.impact}): ${v.help}\n${v.targets.map((t) => `    at ${t}`).join('\n')}`)
    .join('\n');
}

// Throws a readable list when the screen has critical or serious findings.
export async function expectNoSeriousViolations(host, label) {
  const failing = (await axeViolations(host)).filter((v) => FAILING.has(v.impact));
  if (failing.length > 0) {
    throw new Error(
      `accessibility of ${label}: ${failing.length} critical/serious finding(s)\n${describeViolations(failing)}`,
    );
  }
}
