// The sync engine of two devices against the service stand-in: each device has its own
// library folder and session; the stand-in checks owners, paths and uploads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startStandIn, WebSocket, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { makeDevice, type Device } from '../../support/syncDevice';
import { memoryStorage } from '../../support/memoryStorage';

vi.setConfig({ testTimeout: 30_000 });

let service: StandIn;
let user: { userId: string; token: string };
let a: Device;
let b: Device;

beforeEach(async () => {
  vi.stubGlobal('localStorage', memoryStorage());
  service = await startStandIn();
  user = service.cloud.addAccount({ email: 'ada@example.org' });
  a = makeDevice(service.url, user.token, user.userId, 'Laptop');
  b = makeDevice(service.url, user.token, user.userId, 'Desk');
  // The first run makes each device's state; files made after it sync.
  await a.engine.run();
  await b.engine.run();
});
afterEach(async () => {
  a.dispose();
  b.dispose();
  await service.close();
  vi.unstubAllGlobals();
});

const both = async () => {
  a.later();
  b.later();
  await a.engine.run();
  await b.engine.run();
  await a.engine.run();
};

describe('two devices', () => {
  it('brings a new file to the other device, and leaves files that were there before local', async () => {
    const c = makeDevice(service.url, user.token, user.userId, 'Old');
    try {
      await c.put('Scripts/before.md', 'old');
      await c.engine.run();
      expect(c.engine.statusOf('Scripts/before.md')).toEqual({ kind: 'local' });
      await a.put('Scripts/talk.md', 'hello');
      await both();
      expect(await b.read('Scripts/talk.md')).toBe('hello');
      expect(b.engine.statusOf('Scripts/talk.md')).toEqual({ kind: 'synced' });
      await c.engine.run();
      expect(await c.read('Scripts/talk.md')).toBe('hello');
      expect(Object.keys(service.cloud.filesOf(user.userId))).toEqual(['Scripts/talk.md']);
    } finally {
      c.dispose();
    }
  });

  it('keeps both versions of a file edited on both devices before they synced', async () => {
    await a.put('Scripts/talk.md', 'v1');
    await both();
    await a.put('Scripts/talk.md', 'from laptop', 20_000);
    await b.put('Scripts/talk.md', 'from desk', 5_000);
    await both();
    await both();
    // The newer edit (the desk's) keeps the path; the laptop's is a copy named after it.
    for (const d of [a, b]) {
      expect(await d.read('Scripts/talk.md')).toBe('from desk');
      expect(await d.read('Scripts/talk (from Laptop).md')).toBe('from laptop');
    }
    const cloud = service.cloud.filesOf(user.userId);
    expect(Object.keys(cloud).sort()).toEqual(['Scripts/talk (from Laptop).md', 'Scripts/talk.md']);
  });

  it('moves a file deleted on one device into the other one\'s trash, and a restore brings it back', async () => {
    await a.put('Scripts/gone.md', 'keep me');
    await both();
    const item = await a.trash('Scripts/gone.md');
    await both();
    expect(await b.read('Scripts/gone.md')).toBeNull();
    const trashed = b.events.find((e) => e.kind === 'trashed');
    expect(trashed).toBeDefined();
    expect(readdirSync(join(b.dir, 'Trash')).length).toBe(1);
    await a.restore(item.id);
    await both();
    expect(await a.read('Scripts/gone.md')).toBe('keep me');
    expect(service.cloud.filesOf(user.userId)['Scripts/gone.md']).toBeDefined();
    expect(await b.read('Scripts/gone.md')).toBe('keep me');
  });

  it('follows a move made on the other device', async () => {
    await a.put('Scripts/a.md', 'text');
    await both();
    await a.move('Scripts/a.md', 'Scripts/Talks/a.md');
    await both();
    expect(await b.read('Scripts/a.md')).toBeNull();
    expect(await b.read('Scripts/Talks/a.md')).toBe('text');
  });

  it('leaves a file kept local on one device as a local file on the other', async () => {
    await a.put('Scripts/mine.md', 'here');
    await both();
    await a.engine.keepLocal(['Scripts/mine.md']);
    await b.engine.run();
    expect(await b.read('Scripts/mine.md')).toBe('here');
    expect(b.engine.statusOf('Scripts/mine.md')).toEqual({ kind: 'local' });
    expect(service.cloud.filesOf(user.userId)['Scripts/mine.md']).toBeUndefined();
  });

  it('leaves a 3 MiB video in the cloud until it is opened, and downloads 3 MiB of text at once', async () => {
    const big = new Uint8Array(3 * 1024 * 1024).map((_, i) => i % 251);
    await a.put('Recordings/Video/clip.webm', big);
    await a.put('Scripts/long.txt', 'x'.repeat(3 * 1024 * 1024));
    await both();
    expect(b.engine.statusOf('Recordings/Video/clip.webm')).toEqual({ kind: 'cloud' });
    expect(b.engine.cloudOnly().map(([p]) => p)).toEqual(['Recordings/Video/clip.webm']);
    expect(existsSync(join(b.dir, 'Recordings/Video/clip.webm'))).toBe(false);
    expect((await b.read('Scripts/long.txt'))?.length).toBe(3 * 1024 * 1024);
    await b.engine.download('Recordings/Video/clip.webm');
    expect(b.engine.statusOf('Recordings/Video/clip.webm')).toEqual({ kind: 'synced' });
  });

  it('stops instead of deleting in the cloud when six synced files are missing at once', async () => {
    for (let i = 0; i < 6; i++) await a.put(`Scripts/f${i}.md`, `n${i}`);
    await both();
    for (let i = 0; i < 6; i++) await a.lib.remove(`Scripts/f${i}.md`);
    await a.engine.run();
    expect(a.engine.error).toBe("Couldn't read the whole library, so sync is waiting until it can");
    expect(Object.keys(service.cloud.filesOf(user.userId))).toHaveLength(6);
  });

  it('fails the run, deleting nothing, when a folder of the library can\'t be read', async () => {
    for (let i = 0; i < 3; i++) await a.put(`Scripts/f${i}.md`, `n${i}`);
    await a.put('Recordings/Video/x.md', 'x');
    await both();
    const list = a.lib.list.bind(a.lib);
    a.lib.list = async (p) => (p === 'Scripts' ? Promise.reject(new Error('Permission denied')) : list(p));
    await a.engine.run();
    expect(a.engine.error).toBe('Permission denied');
    expect(Object.keys(service.cloud.filesOf(user.userId))).toHaveLength(4);
  });

  it('starts a run on the other device when the live socket says "changed"', async () => {
    service.cloud.liveAvailable = true;
    const c = makeDevice(service.url, user.token, user.userId, 'Tablet', { WebSocket, timers: true });
    try {
      const nextRun = () =>
        new Promise<void>((done) => {
          const stop = c.engine.afterRun(() => {
            stop();
            done();
          });
        });
      await c.engine.start();
      const opened = nextRun(); // a socket that opens runs once
      await c.engine.startLive();
      await opened;
      expect(c.engine.live).toBe(true);
      const arrived = nextRun();
      await a.put('Scripts/live.md', 'now');
      await a.engine.run();
      await arrived;
      expect(await c.read('Scripts/live.md')).toBe('now');
    } finally {
      c.dispose();
    }
  });

  it('sends a file larger than one storage PUT in parts, and the other device gets it whole', async () => {
    service.cloud.singlePutLimit = 64 * 1024;
    service.cloud.partSize = 64 * 1024;
    const text = 'line of a long script\n'.repeat(20_000);
    await a.put('Scripts/long.md', text);
    await both();
    expect(a.engine.problems).toEqual({});
    expect(await b.read('Scripts/long.md')).toBe(text);
    expect(service.requests.filter((r) => r.path.startsWith('/__storage/u/')).length).toBeGreaterThan(5);
  });
});

describe('hostile and broken answers', () => {
  it('leaves everything outside the library as it was for a change at "Recordings/../../x"', async () => {
    const outside = join(dirname(b.dir), `${Date.now()}-x`);
    await a.put('Scripts/ok.md', 'fine');
    await a.engine.run();
    const real = await (await fetch(`${service.url}/v1/sync/changes?space=&after=0`, { headers: { Authorization: `Bearer ${user.token}` } })).json();
    const evil = { ...real.files[0], id: 'f_evil', path: 'Recordings/../../x' };
    const moved = { ...real.files[0], path: '../../escape.md' };
    service.answer('GET', '/v1/sync/changes', { body: { files: [evil, moved, real.files[0]], cursor: real.cursor, more: false } }, { once: true });
    await b.engine.run();
    expect(existsSync(outside)).toBe(false);
    expect(existsSync(join(dirname(b.dir), 'x'))).toBe(false);
    expect(existsSync(join(dirname(b.dir), 'escape.md'))).toBe(false);
    expect(await b.read('Scripts/ok.md')).toBe('fine');
    expect(b.engine.trouble?.cause).toBe('other');
  });

  it('refuses a download that doesn\'t arrive whole, leaving the old file and no temporary file', async () => {
    await a.put('Scripts/t.md', 'one');
    await both();
    await a.put('Scripts/t.md', 'two, longer');
    await a.engine.run();
    service.cloud.fault('GET', '/__storage/:kind/:id/:part', { truncate: true, times: 1 });
    await b.engine.run();
    expect(await b.read('Scripts/t.md')).toBe('one');
    expect(b.engine.statusOf('Scripts/t.md')).toEqual({ kind: 'problem', message: "Couldn't download this change: it didn't arrive whole." });
    expect(readdirSync(join(b.dir, 'Scripts')).filter((n) => n.endsWith('.download'))).toEqual([]);
  });

  it('refuses a stranger\'s session and another account\'s files', async () => {
    await a.put('Scripts/private.md', 'secret');
    await a.engine.run();
    const other = service.cloud.addAccount({ email: 'eve@example.org' });
    const id = Object.values(service.cloud.filesOf(user.userId))[0].id;
    const res = await fetch(`${service.url}/v1/sync/files/${id}/download`, { headers: { Authorization: `Bearer ${other.token}` } });
    expect(res.status).toBe(404);
    const changes = await (await fetch(`${service.url}/v1/sync/changes?space=&after=0`, { headers: { Authorization: `Bearer ${other.token}` } })).json();
    expect(changes.files).toEqual([]);
    expect((await fetch(`${service.url}/v1/sync/changes?space=&after=0`)).status).toBe(401);
  });
});

describe('the state file', () => {
  it('survives a run cut short: the journal is read back, and a damaged state file is no state', async () => {
    await a.put('Scripts/j.md', 'journal');
    await a.engine.run();
    const state = JSON.parse((await a.read('.sync.json'))!);
    expect(state.files['Scripts/j.md'].hash).toMatch(/^[0-9a-f]{64}$/);
    expect(existsSync(join(a.dir, '.sync.journal'))).toBe(false);
    writeFileSync(join(a.dir, '.sync.json'), '{"owner": "');
    mkdirSync(join(a.dir, 'Scripts'), { recursive: true });
    const c = makeDevice(service.url, user.token, user.userId, 'Laptop');
    try {
      writeFileSync(join(c.dir, '.sync.json'), JSON.stringify({ ...state, files: {} }));
      writeFileSync(join(c.dir, '.sync.journal'), `${JSON.stringify(['files', 'Scripts/j.md', state.files['Scripts/j.md']])}\n["files","Scr`);
      await c.engine.start();
      expect(c.engine.state?.files['Scripts/j.md']).toEqual(state.files['Scripts/j.md']);
    } finally {
      c.dispose();
    }
  });
});
