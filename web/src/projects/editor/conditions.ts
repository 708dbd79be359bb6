// Branch conditions the settings can edit: "<score or variable> <comparison> <value>".
import { translatable } from '../../core/i18n';
import type { Expression } from '../types';

export const COMPARISONS: readonly { op: string; label: string }[] = [
  { op: '==', label: translatable('is') },
  { op: '!=', label: translatable("isn't") },
  { op: '<', label: translatable('is less than') },
  { op: '<=', label: translatable('is at most') },
  { op: '>', label: translatable('is more than') },
  { op: '>=', label: translatable('is at least') },
];

export interface Condition {
  subject: string;
  op: string;
  value: number | string;
}

/** The condition's parts, or null for a shape made elsewhere. */
export function readCondition(e: Expression): Condition | null {
  if (!('op' in e) || !COMPARISONS.some((c) => c.op === e.op) || e.args.length !== 2) return null;
  const [a, b] = e.args;
  if (!('variable' in a) || !('value' in b) || typeof b.value === 'boolean') return null;
  return { subject: a.variable, op: e.op, value: b.value };
}

/** A typed value: a number when it reads as one, else the text. */
export function typedValue(text: string): number | string {
  const t = text.trim();
  return t !== '' && Number.isFinite(Number(t)) ? Number(t) : text;
}

export const writeCondition = (c: Condition): Expression => ({ op: c.op, args: [{ variable: c.subject }, { value: c.value }] });

/** The next free case id, "case <n>". */
export function newCaseId(cases: readonly { id: string }[]): string {
  let n = cases.length + 1;
  while (cases.some((c) => c.id === `case ${n}`)) n++;
  return `case ${n}`;
}

/** Renames a case and moves its exit with it. */
export function renameCase<N extends { cases: { id: string }[]; exits: Record<string, string> }>(node: N, from: string, to: string): N | null {
  if (to === '' || to === from || node.cases.some((c) => c.id === to) || to === 'else') return null;
  const exits: Record<string, string> = {};
  for (const [k, v] of Object.entries(node.exits)) Object.defineProperty(exits, k === from ? to : k, { value: v, enumerable: true, writable: true, configurable: true });
  return { ...node, cases: node.cases.map((c) => (c.id === from ? { ...c, id: to } : c)), exits };
}
