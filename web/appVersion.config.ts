// The application's version, read from its one source: project(VERSION) in the top-level
// CMakeLists.txt. The web build and the tests get it as the define __QUORVEL_VERSION__.
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

function readVersion(): string {
  const cmake = readFileSync(resolve(import.meta.dirname, '../CMakeLists.txt'), 'utf8');
  const m = /^project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(cmake);
  if (!m) throw new Error('The top-level CMakeLists.txt names no project(… VERSION x.y.z).');
  return m[1]!;
}

export const appVersion = readVersion();
export const versionDefine = { __QUORVEL_VERSION__: JSON.stringify(appVersion) };
