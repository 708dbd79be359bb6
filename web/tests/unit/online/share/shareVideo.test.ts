// Sharing through the real FFmpeg to the service stand-in: the file, its smaller copies,
// captions and manifest arrive; and the stand-in guards the link the way the service does.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { startStandIn, type StandIn } from '../../../../../tools/service-standin/standin.mjs';
import { createCloudClient, type CloudRequest } from '../../../../src/online/client';
import { uploadFile } from '../../../../src/online/uploads';
import { readLinkSidecar, shareVideo, type ShareDeps } from '../../../../src/online/share/shareVideo';
import { writeChapters } from '../../../../src/media/tools/chapters';
import type { VideoManifest } from '../../../../src/online/share/links';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let fixtures: string;
let clip: string;
let service: StandIn;
let owner: { userId: string; token: string };
let request: CloudRequest;

beforeAll(async () => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-share-'));
  clip = join(fixtures, 'clip.mp4');
  execFileSync(SYSTEM_FFMPEG, [
    '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=1',
    '-f', 'lavfi', '-i', 'sine=duration=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', clip,
  ]);
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
  rmSync(fixtures, { recursive: true, force: true });
});

const f = useFfmpegLibrary();
const P = 'Recordings/Talk/My talk.mp4';

function setUp(): ShareDeps {
  service.reset();
  owner = service.cloud.addAccount({ email: 'owner@example.com' });
  request = createCloudClient({ base: service.url, token: async () => owner.token, sendVersion: false });
  return { lib: f.t.lib, request, upload: (o) => uploadFile({ ...o, request }), desktop: true };
}

const objectByKey = (key: string) => [...service.cloud.objects.values()].find((o) => o.key === key)!;
function ffprobe(bytes: Buffer, ...args: string[]): string {
  const file = join(fixtures, `probe-${Math.random()}.mp4`);
  writeFileSync(file, bytes);
  try {
    return execFileSync('/usr/bin/ffprobe', ['-v', 'error', ...args, '-of', 'csv=p=0', file]).toString().trim();
  } finally {
    rmSync(file);
  }
}
function atoms(bytes: Buffer): string[] {
  const file = join(fixtures, `atoms-${Math.random()}.mp4`);
  writeFileSync(file, bytes);
  try {
    const log = spawnSync('/usr/bin/ffprobe', ['-v', 'trace', file], { encoding: 'latin1', maxBuffer: 64 << 20 }).stderr;
    return [...log.matchAll(/type:'(\w{4})' parent:'root'/g)].map((m) => m[1]);
  } finally {
    rmSync(file);
  }
}
const leftovers = () => (existsSync(f.disk('Exports')) ? readdirSync(f.disk('Exports')).filter((n) => n.startsWith('.share-')) : []);

describe('sharing a video', () => {
  it('uploads the file, 720 and 360 copies, captions and a manifest naming them, then writes the sidecar', async () => {
    const deps = setUp();
    f.put(P, clip);
    await f.t.lib.writeText(`${P}.captions.vtt`, 'WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n');
    await f.t.lib.writeText(`${P}.transcript.json`, JSON.stringify({ language: 'en', duration: 2, segments: [] }));
    await writeChapters(P, { title: 'My talk', duration: 2_000_000, chapters: [{ at: 0, title: 'Start' }, { at: 1_500_000, title: 'End' }] }, f.t.lib);
    const statuses: (string | null)[] = [];
    const link = await shareVideo({ path: P, title: 'My talk', orgId: null, captionsOn: false, onStatus: (s) => statuses.push(s) }, deps);

    expect(link.url).toContain(`/s/${link.token}`);
    expect(statuses.filter(Boolean)).toEqual(['Making a 720p copy for smaller screens…', 'Making a 360p copy for smaller screens…']);
    const manifestObj = [...service.cloud.objects.values()].find((o) => o.key.endsWith('/manifest.json'))!;
    const m = JSON.parse(manifestObj.bytes.toString('utf8')) as VideoManifest;
    const folder = manifestObj.key.replace(/\/manifest\.json$/, '');
    expect(folder).toMatch(/^shared\/[0-9a-f-]{36}$/);
    expect(m).toMatchObject({
      version: 1,
      kind: 'video',
      title: 'My talk',
      video: { key: `${folder}/My_talk.mp4`, contentType: 'video/mp4', width: 1920, height: 1080 },
      captions: { key: `${folder}/captions.vtt`, language: 'en', startOff: true },
      chapters: [{ at: 0, title: 'Start' }, { at: 1.5, title: 'End' }],
    });
    expect(m.renditions!.map((r) => [r.key, r.width, r.height])).toEqual([
      [`${folder}/720p.mp4`, 1280, 720],
      [`${folder}/360p.mp4`, 640, 360],
    ]);
    expect(m.media).toEqual([m.video.key, ...m.renditions!.map((r) => r.key), m.captions!.key]);
    for (const r of m.renditions!) {
      const bytes = objectByKey(r.key).bytes;
      expect(r.size).toBe(bytes.length);
      expect(ffprobe(bytes, '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height,avg_frame_rate')).toBe(`h264,${r.width},${r.height},30/1`);
      expect(ffprobe(bytes, '-select_streams', 'a:0', '-show_entries', 'stream=codec_name')).toBe('aac');
      const order = atoms(bytes);
      expect(order.indexOf('moov')).toBeLessThan(order.indexOf('mdat'));
    }
    expect(objectByKey(`${folder}/captions.vtt`).bytes.toString()).toContain('Hello');
    expect(await readLinkSidecar(P, f.t.lib)).toEqual({ url: link.url, token: link.token });
    expect(leftovers()).toEqual([]);
  });

  it('skips a copy that fails and goes on', async () => {
    const deps = setUp();
    f.put(P, clip);
    const upload = deps.upload;
    const link = await shareVideo(
      { path: P, title: 'T', orgId: null, captionsOn: true },
      { ...deps, upload: (o) => (o.name.endsWith('/720p.mp4') ? Promise.reject(new Error('storage full')) : upload(o)) },
    );
    const m = JSON.parse([...service.cloud.objects.values()].find((o) => o.key.endsWith('manifest.json'))!.bytes.toString()) as VideoManifest;
    expect(m.renditions!.map((r) => r.height)).toEqual([360]);
    expect(m.captions).toBeUndefined();
    expect(link.token).toBeTruthy();
    expect(leftovers()).toEqual([]);
  });

  it('stops on Stop, leaving no temporary copy and no link', async () => {
    const deps = setUp();
    f.put(P, clip);
    const stop = new AbortController();
    const run = shareVideo({ path: P, title: 'T', orgId: null, captionsOn: true, signal: stop.signal, onStatus: (s) => s && stop.abort() }, deps);
    await expect(run).rejects.toThrow();
    expect(leftovers()).toEqual([]);
    expect(service.requests.some((r) => r.path === '/v1/links')).toBe(false);
  });

  it('refuses another file type before any upload', async () => {
    const deps = setUp();
    await f.t.lib.writeText('Recordings/notes.txt', 'x');
    await expect(shareVideo({ path: 'Recordings/notes.txt', title: 'x', orgId: null, captionsOn: true }, deps)).rejects.toThrow('Only videos and audio can be shared.');
    expect(service.requests).toEqual([]);
  });
});

describe('the stand-in guards links', () => {
  async function sharedLink() {
    const deps = setUp();
    await f.t.lib.writeText('Recordings/a.mp3', 'ID3 not really audio');
    return shareVideo({ path: 'Recordings/a.mp3', title: 'A', orgId: null, captionsOn: true }, deps);
  }
  const plain = (path: string, init: RequestInit = {}) => fetch(service.url + path, init);

  it('lets only the owner read settings, and serves only the manifest’s keys', async () => {
    const link = await sharedLink();
    const other = service.cloud.addAccount({ email: 'other@example.com' });
    const asOther = createCloudClient({ base: service.url, token: async () => other.token, sendVersion: false });
    for (const path of ['views?days=30', 'answers', 'access', 'manifest']) {
      await expect(asOther('GET', `/v1/links/${link.token}/${path}`)).rejects.toMatchObject({ status: 403 });
    }
    const info = (await (await plain(`/v1/links/${link.token}`)).json()) as { manifestUrl: string; mediaBaseUrl: string };
    expect((await plain(new URL(info.manifestUrl).pathname)).status).toBe(200);
    const mediaPath = new URL(info.mediaBaseUrl).pathname;
    expect((await plain(`${mediaPath}shared/elsewhere/secret.mp4`)).status).toBe(404);
    const range = await plain(`${mediaPath}${encodeURI((await (await plain(new URL(info.manifestUrl).pathname)).json()).video.key)}`, { headers: { Range: 'bytes=0-2' } });
    expect([range.status, await range.text()]).toEqual([206, 'ID3']);
  });

  it('needs a pass for an invited link’s media, and refuses a turned-off link', async () => {
    const link = await sharedLink();
    await request('PUT', `/v1/links/${link.token}/access`, { access: 'invited' });
    await request('POST', `/v1/links/${link.token}/invites`, { emails: 'Viewer@Example.com, x@y.z' });
    const info = (await (await plain(`/v1/links/${link.token}`)).json()) as { manifestUrl: string };
    expect((await plain(new URL(info.manifestUrl).pathname)).status).toBe(403);
    const post = (body: unknown) => plain(`/v1/links/${link.token}/pass`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    expect((await post({})).status).toBe(403);
    expect(await (await post({ email: 'viewer@example.com' })).json()).toEqual({ sent: true });
    const code = service.cloud.mailbox.filter((m) => m.to === 'viewer@example.com').at(-1)!.code;
    const { pass } = (await (await post({ email: 'viewer@example.com', code })).json()) as { pass: string };
    const url = new URL(info.manifestUrl);
    expect((await plain(`${url.pathname}?p=${encodeURIComponent(pass)}&l=${link.token}`)).status).toBe(200);
    await request('POST', `/v1/links/${link.token}/codes`, { code: 'class', maxUses: 1 });
    expect((await post({ accessCode: 'class' })).status).toBe(200);
    expect((await post({ accessCode: 'class' })).status).toBe(403);
    await request('DELETE', `/v1/links/${link.token}`);
    expect((await plain(`${url.pathname}?p=${encodeURIComponent(pass)}&l=${link.token}`)).status).toBe(404);
    expect((await post({ email: 'viewer@example.com' })).status).toBe(410);
  });
});
