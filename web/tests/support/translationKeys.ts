// Finds the interface texts the code passes to `translate` and `translateHtml` (or marks with
// `translatable` for later): every call whose
// first argument is a string literal (or a template without substitutions), in .ts and .svelte
// sources. Calls with a computed key are listed apart so that a test can name them.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { parse as parseSvelte } from 'svelte/compiler';
import ts from 'typescript';

const callees = new Set(['translate', 'translateHtml', 'translatable']);

export interface KeyUse {
  key: string;
  file: string;
  line: number;
}

export interface ComputedUse {
  file: string;
  line: number;
  source: string;
}

export interface Scan {
  keys: KeyUse[];
  computed: ComputedUse[];
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|svelte)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(path);
  }
  return out.sort();
}

function record(call: ts.CallExpression, source: ts.SourceFile, file: string, line: number, into: Scan): void {
  const arg = call.arguments[0];
  if (!arg) return;
  if (ts.isStringLiteral(arg) || ts.isNoSubstitutionTemplateLiteral(arg)) into.keys.push({ key: arg.text, file, line });
  else into.computed.push({ file, line, source: arg.getText(source) });
}

const isTranslation = (node: ts.Node): node is ts.CallExpression =>
  ts.isCallExpression(node) && ts.isIdentifier(node.expression) && callees.has(node.expression.text);

function scanTs(code: string, file: string, lineOf: (offset: number) => number, into: Scan): void {
  const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const visit = (node: ts.Node): void => {
    if (isTranslation(node)) record(node, source, file, lineOf(node.getStart(source)), into);
    ts.forEachChild(node, visit);
  };
  visit(source);
}

function lineCounter(text: string): (offset: number) => number {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === '\n') starts.push(i + 1);
  return (offset) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  };
}

interface Located {
  type: string;
  start: number;
  end: number;
}

// Svelte's parser reads the scripts and the markup's expressions; each call found in its tree is
// read again by TypeScript from the original text, so that literals keep their exact value.
function scanSvelte(text: string, file: string, into: Scan): void {
  const lineOf = lineCounter(text);
  const ast = parseSvelte(text, { modern: true }) as unknown;
  const seen = new Set<object>();
  const walk = (node: unknown): void => {
    if (!node || typeof node !== 'object' || seen.has(node)) return;
    seen.add(node);
    const n = node as Partial<Located> & { callee?: { type?: string; name?: string } };
    if (n.type === 'CallExpression' && n.callee?.type === 'Identifier' && callees.has(n.callee.name ?? '') && typeof n.start === 'number') {
      // Only this call: calls nested in its arguments are met again by the walk.
      const source = ts.createSourceFile(file, `(${text.slice(n.start, n.end)})`, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
      const statement = source.statements[0];
      let expr: ts.Expression | undefined = statement && ts.isExpressionStatement(statement) ? statement.expression : undefined;
      while (expr && ts.isParenthesizedExpression(expr)) expr = expr.expression;
      if (expr && isTranslation(expr)) record(expr, source, file, lineOf(n.start), into);
    }
    for (const value of Object.values(node)) {
      if (Array.isArray(value)) value.forEach(walk);
      else if (value && typeof value === 'object') walk(value);
    }
  };
  walk(ast);
}

/** Every literal key and every computed key passed to the translation calls under `root`. */
export function scanTranslationKeys(root: string): Scan {
  const scan: Scan = { keys: [], computed: [] };
  for (const path of sourceFiles(root)) {
    const text = readFileSync(path, 'utf8');
    const file = relative(root, path);
    if (path.endsWith('.svelte')) scanSvelte(text, file, scan);
    else scanTs(text, file, lineCounter(text), scan);
  }
  return scan;
}

// A placeholder: braces around text that may hold inner brace pairs one level deep.
const placeholder = /\{(?:[^{}]|\{[^{}]*\})*\}/g;

/** The placeholders of a text, sorted, each as often as it occurs. */
export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(placeholder)].map((m) => m[0]).sort();
}
