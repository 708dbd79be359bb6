// The local stand-in of the web service for page tests, serving a copy of the built app (so a
// rebuild in the working tree during the run changes nothing). Reset before every test.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startStandIn, type StandIn } from '../../../tools/service-standin/standin.mjs';

export function useStandIn(): () => StandIn {
  let service: StandIn | undefined;
  let root = '';
  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'quorvel-pages-'));
    cpSync(resolve(import.meta.dirname, '../../dist'), root, { recursive: true });
    service = await startStandIn({ root });
  });
  afterAll(async () => {
    await service?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });
  beforeEach(() => service?.reset());
  return () => {
    if (!service) throw new Error('The service stand-in is not running yet.');
    return service;
  };
}
