import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { installFakePlugins, type FakePlugins } from '../../support/fakePlugins';
import { installFakeFs, type FakeFs } from '../../support/fakeFs';
import { deepLink, fs, media, opener, path, process as proc, screen, shell, updater, assetUrl } from '../../../src/host/plugins';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ShellEvent } from '../../../src/host/plugins/shell';
import type { DownloadEvent } from '../../../src/host/plugins/updater';

let host: FakeHost;
let plugins: FakePlugins;

beforeEach(() => {
  host = new FakeHost().install();
  plugins = installFakePlugins(host);
});
afterEach(() => uninstallFakeHost());

describe('shell', () => {
  it('delivers output lines in order and the exit status last', async () => {
    plugins.sidecar = () => ({ stderr: ['Duration: 00:00:04.00', 'frame=  10 time=00:00:01.00'], code: 0 });
    const events: ShellEvent[] = [];
    const done = new Promise<void>((ok) => {
      void shell.spawn('bin/quorvel-ffmpeg', ['-i', 'a.mp4'], { sidecar: true }, (e) => {
        events.push(e);
        if (e.event === 'Terminated') ok();
      });
    });
    await done;
    expect(events.map((e) => e.event)).toEqual(['Stderr', 'Stderr', 'Terminated']);
    expect(events[2]).toEqual({ event: 'Terminated', payload: { code: 0, signal: null } });
  });

  it('refuses other programs and kills only running children', async () => {
    await expect(shell.execute('sh', ['-c', 'id'])).rejects.toThrow("isn't allowed to run");
    await expect(shell.execute('bin/quorvel-ffmpeg', ['-version'])).rejects.toThrow("isn't allowed to run");
    plugins.sidecar = () => ({ hang: true });
    let ended: ShellEvent | null = null;
    const pid = await shell.spawn('bin/quorvel-ffmpeg', [], { sidecar: true }, (e) => {
      if (e.event === 'Terminated') ended = e;
    });
    await shell.kill(pid);
    expect(ended).toEqual({ event: 'Terminated', payload: { code: null, signal: 9 } });
    await expect(shell.kill(pid)).rejects.toThrow('No process');
  });
});

describe('opener, process, deep links, path', () => {
  it('opens web, mail and phone addresses only', async () => {
    await opener.openUrl('https://example.com/help');
    await opener.openUrl('mailto:hi@example.com');
    for (const bad of ['file:///etc/passwd', 'javascript:alert(1)', 'ms-settings:privacy-webcam'])
      await expect(opener.openUrl(bad)).rejects.toThrow("can't be opened");
    expect(plugins.opened).toEqual(['https://example.com/help', 'mailto:hi@example.com']);
  });

  it('exits and restarts', async () => {
    await proc.exit(2);
    await proc.restart();
    expect(plugins.exits).toEqual([2]);
    expect(plugins.restarts).toBe(1);
  });

  it('answers current links and reports new ones', async () => {
    expect(await deepLink.getCurrent()).toBeNull();
    const got: string[][] = [];
    const stop = deepLink.onOpenUrl((urls) => got.push(urls));
    plugins.deliverLinks(['quorvel://j/abcdefghijklmnop']);
    stop();
    plugins.deliverLinks(['quorvel://j/second-room-00000']);
    expect(got).toEqual([['quorvel://j/abcdefghijklmnop']]);
    expect(await deepLink.getCurrent()).toEqual(['quorvel://j/second-room-00000']);
  });

  it('resolves the app folders', async () => {
    expect(await path.resolveDirectory('appData')).toBe(plugins.appData);
    expect(await path.resolveDirectory('appData', 'library')).toBe(`${plugins.appData}/library`);
  });

  it('has no asset address outside the host', () => {
    expect(assetUrl('/x/y.mp4')).toBeNull();
  });
});

describe('updater', () => {
  it('checks, downloads with progress and installs', async () => {
    plugins.update = { version: '0.1.17', bytes: new Uint8Array(2500) };
    const found = await updater.check();
    expect(found?.version).toBe('0.1.17');
    const events: DownloadEvent[] = [];
    const bytes = await updater.download(found!.rid, (e) => events.push(e));
    expect(events[0]).toEqual({ event: 'Started', data: { contentLength: 2500 } });
    expect(events.at(-1)).toEqual({ event: 'Finished' });
    const received = events.reduce((n, e) => n + (e.event === 'Progress' ? e.data.chunkLength : 0), 0);
    expect(received).toBe(2500);
    await updater.install(found!.rid, bytes);
    expect(plugins.installed).toEqual(['0.1.17']);
    await updater.release(bytes);
  });

  it('installs nothing when the signature is bad', async () => {
    plugins.update = { version: '0.1.17', bytes: new Uint8Array(10), signatureValid: false };
    const found = await updater.check();
    const bytes = await updater.download(found!.rid, () => {});
    await expect(updater.install(found!.rid, bytes)).rejects.toThrow('Nothing was installed');
    expect(plugins.installed).toEqual([]);
  });
});

describe('fs handles', () => {
  let files: FakeFs;
  beforeEach(() => {
    files = installFakeFs(host);
  });
  afterEach(() => files.dispose());

  it('writes and reads slices through a handle; a short read returns what is there', async () => {
    await fs.mkdir(files.libraryDir, { recursive: true });
    const p = `${files.libraryDir}/slices.bin`;
    const w = await fs.open(p, { write: true, create: true, truncate: true });
    expect(await w.write(new Uint8Array([1, 2, 3, 4]))).toBe(4);
    expect(await w.write(new Uint8Array([5, 6]))).toBe(2);
    await w.close();
    const r = await fs.open(p, { read: true });
    expect(await r.seek(1)).toBe(1);
    expect(Array.from(await r.read(3))).toEqual([2, 3, 4]);
    expect(Array.from(await r.read(100))).toEqual([5, 6]);
    expect((await r.read(100)).length).toBe(0);
    await r.close();
    expect((await fs.stat(p)).size).toBe(6);
    await fs.writeTextFile(`${files.libraryDir}/a.txt`, 'héllo');
    expect(await fs.readTextFile(`${files.libraryDir}/a.txt`)).toBe('héllo');
  });
});

describe('media and screen', () => {
  let dir: string;
  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), 'quorvel-media-'));
    mkdirSync(join(dir, 'library/Recordings'), { recursive: true });
    writeFileSync(join(dir, 'library/Recordings/a.mp4'), 'x');
    plugins = installFakePlugins(host, dir);
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it('checks library paths, then refuses sharing and saving here', async () => {
    for (const bad of ['library', 'Library/a.mp4', './library/a.mp4', '/library/a.mp4', 'C:\\library\\a.mp4', 'library/../a.mp4'])
      await expect(media.share(bad)).rejects.toThrow(`Not a library path: ${bad}`);
    await expect(media.share('library\\Recordings\\a.mp4', 'a.mp4', { x: 0, y: 0, width: 10, height: 10 })).rejects.toThrow(media.UNAVAILABLE_HERE);
    await expect(media.saveToGallery('library/Recordings')).rejects.toThrow('File not found: library/Recordings');
    await expect(media.exportRecordingToMp4('library/Recordings/a.mp4', 'library/Exports/a.mp4')).rejects.toThrow(media.UNAVAILABLE_HERE);
    expect(existsSync(join(dir, 'library/Exports'))).toBe(true);
    await media.holdOrientation(true);
    await media.keepWorking(false);
  });

  it('sends the page to display capture', async () => {
    expect(await screen.isAvailable()).toMatchObject({ native: false, webview: true, backend: 'webview', cameraBeside: true });
    await expect(screen.start({ outputPath: 'Recordings/x.mp4' })).rejects.toThrow('Not a library path: Recordings/x.mp4');
    await expect(screen.start({ outputPath: 'library/V/x.mp4', region: { x: 0.5, y: 0, width: 0.6, height: 1 } })).rejects.toThrow(screen.REGION_OUTSIDE);
    await expect(screen.start({ outputPath: 'library/V/x.mp4', region: { x: 0.5, y: 0, width: 0.5000005, height: 1 } })).rejects.toThrow(screen.NO_NATIVE_SCREEN);
    await expect(screen.pick('window')).rejects.toThrow(screen.NO_NATIVE_SCREEN);
    expect(await screen.bubbleAllowed()).toBe(false);
    await screen.release();
  });

  it('reports missing recorder pieces and shows files of the data folder only', async () => {
    plugins.mediaSupport = { missing: [{ element: 'openh264enc', alternatives: ['openh264enc', 'x264enc'], package: 'gstreamer1.0-plugins-bad' }], packages: ['gstreamer1.0-plugins-bad'] };
    expect((await media.mediaSupport()).packages).toEqual(['gstreamer1.0-plugins-bad']);
    await media.revealInFolder(join(dir, 'library/Recordings/a.mp4'));
    await expect(media.revealInFolder('/etc/passwd')).rejects.toThrow("isn't in the app's data folder.");
    await expect(media.revealInFolder(join(dir, 'library/none.mp4'))).rejects.toThrow("doesn't exist.");
    expect(plugins.shownInFolder).toHaveLength(1);
  });
});
