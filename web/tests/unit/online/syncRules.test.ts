import { describe, expect, it } from 'vitest';
import { CloudError } from '../../../src/online/client';
import { checkChange, conflictPath, deviceLabel, isSafeSyncPath, parseState, troubleCause } from '../../../src/online/syncRules';

describe('paths a change may name', () => {
  it.each([
    ['Scripts/a.md', true],
    ['Recordings/Video/Trip/clip.webm', true],
    ['Projects/x.project.json', true],
    ['Recordings/../../x', false],
    ['Scripts/./a.md', false],
    ['Scripts//a.md', false],
    ['Scripts/', false],
    ['/Scripts/a.md', false],
    ['Scripts\\..\\a.md', false],
    ['Scripts/a\0.md', false],
    ['Exports/a.mp4', false],
    ['Trash/x/a.md', false],
    ['Scripts', false],
    ['', false],
    ['.', false],
  ])('%j -> %s', (path, ok) => {
    expect(isSafeSyncPath(path)).toBe(ok);
  });
});

describe('conflict copy names', () => {
  it.each([
    ['Scripts/Talk.md', 'Laptop', 'Scripts/Talk (from Laptop).md'],
    ['Projects/Demo.project.json', 'Laptop', 'Projects/Demo (from Laptop).project.json'],
    ['Scripts/.hidden', 'Laptop', 'Scripts/.hidden (from Laptop)'],
    ['Scripts/noext', '', 'Scripts/noext (from another device)'],
    ['Scripts/a.md', '../../etc/passwd', 'Scripts/a (from etcpasswd).md'],
    ['Scripts/a.md', 'evil\\name\u0001\n', 'Scripts/a (from evilname).md'],
    ['Scripts/a.md', '...', 'Scripts/a (from another device).md'],
    ['Scripts/a.md', 'x'.repeat(100), `Scripts/a (from ${'x'.repeat(60)}).md`],
  ])('%s from %j -> %s', (path, device, name) => {
    expect(conflictPath(path, device)).toBe(name);
    expect(isSafeSyncPath(conflictPath(path, device))).toBe(true);
  });

  it('never puts a slash, backslash or control character of the device into the name', () => {
    for (const d of ['a/b', 'a\\b', '\u0000x', '\u009fx', ' .lead']) expect(deviceLabel(d)).not.toMatch(/[/\\\u0000-\u001f\u007f-\u009f]|^\./);
  });
});

describe('trouble causes', () => {
  it.each([
    [new CloudError(401, 'unauthorized', 'x'), true, 'signed_out'],
    [new CloudError(501, 'x', 'x'), true, 'unavailable'],
    [new CloudError(400, 'no_storage', 'x'), true, 'unavailable'],
    [new CloudError(0, 'upload_failed', 'x'), true, 'storage'],
    [new CloudError(0, 'upload_failed', 'x'), false, 'offline'],
    [new Error('boom'), false, 'offline'],
    [new Error('Failed to fetch'), true, 'storage'],
    [new Error("storage refused it (403)"), true, 'storage'],
    [new Error('Storage answered 500'), true, 'storage'],
    [new Error('something else'), true, 'other'],
  ])('%s (online %s) -> %s', (e, online, cause) => {
    expect(troubleCause(e, online)).toBe(cause);
  });
});

describe('service answers and the state file are outside input', () => {
  const good = { id: 'f1', path: 'Scripts/a.md', version: 2, hash: 'a'.repeat(64), size: 3, contentType: 'text/markdown', modifiedAt: 1, device: 'd' };
  it.each([
    [{ ...good }, null],
    [{ ...good, path: 'Recordings/../../x' }, 'a path outside the library'],
    [{ ...good, hash: 'zz' }, 'no hash'],
    [{ ...good, size: -1 }, 'no size'],
    [{ ...good, version: 1.5 }, 'no version'],
    [{ ...good, id: 7 }, 'no id'],
    ['text', 'not a record'],
    [{ id: 'f1', path: 'Scripts/a.md', version: 3, deleted: 'deleted' }, null],
  ])('%j', (v, problem) => {
    const r = checkChange(v);
    if (problem === null) expect(typeof r).toBe('object');
    else expect(r).toBe(problem);
  });

  it('reads a damaged file as no state, an older one into the current form, and drops unsafe paths', () => {
    expect(parseState('{"owner":')).toBeNull();
    expect(parseState('[]')).toBeNull();
    const s = parseState(JSON.stringify({ owner: 'u', cursor: '7', want: { 'Scripts/a.md': true, '../x': '' }, files: { 'Scripts/../../x': { id: 'f' } } }))!;
    expect(s.cursors).toEqual({ '': '7' });
    expect(s.want).toEqual({ 'Scripts/a.md': '' });
    expect(s.files).toEqual({});
  });
});
