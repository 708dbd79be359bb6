// The streaming bar's lines: the upload line by state, a line per destination, and which
// broadcasts get a bar.
import { describe, expect, it } from 'vitest';
import { relayLines, showsBar } from '../../../../src/live/broadcast/relayLines';
import type { BroadcastRecord } from '../../../../src/live/broadcast/cloudBroadcasts';
import type { UploadStatus } from '../../../../src/live/broadcast/pieceUploader';

const now = 10_000_000;
const rec = (o: Partial<BroadcastRecord>): BroadcastRecord => ({ kind: 'live', state: 'live', startAt: null, destinations: [], failure: null, ...o }) as BroadcastRecord;
const up = (o: Partial<UploadStatus>): UploadStatus => ({ state: 'sending', waiting: 0, behindSeconds: 0, error: null, ...o });

describe('relay lines', () => {
  it.each([
    ['sending, little behind', rec({}), up({ waiting: 2, behindSeconds: 4 }), 'Sending to Quorvel'],
    ['sending, far behind', rec({}), up({ waiting: 5, behindSeconds: 10 }), 'Sending to Quorvel · 10 s still to upload'],
    ['retrying with pieces waiting', rec({}), up({ state: 'retrying', waiting: 3, behindSeconds: 6 }), "Can't reach Quorvel. The stream is kept here and sent once the connection is back (6 s so far)."],
    ['done', rec({ state: 'ended' }), up({ state: 'done' }), 'Upload complete.'],
    ['ended by the service', rec({ state: 'ended' }), up({ state: 'ended' }), 'Quorvel has ended the stream.'],
    ['a scheduled video uploading ahead', rec({ kind: 'video', state: 'waiting', startAt: now + 3_600_000 }), up({ waiting: 7 }), 'Uploading to Quorvel · 7 pieces to go'],
    ['a scheduled video uploaded', rec({ kind: 'video', state: 'waiting', startAt: now + 60_000 }), up({ state: 'done' }), 'Upload complete. You can close Quorvel and turn off this computer.'],
  ])('%s', (_, cloud, upload, line) => expect(relayLines(cloud, upload, now)[0]).toBe(line));

  it('adds a line per destination and the failure', () => {
    const cloud = rec({
      state: 'live',
      failure: 'The service stopped the stream.',
      destinations: [
        { name: 'A', state: 'live', error: null },
        { name: 'B', state: 'waiting', error: null },
        { name: 'C', state: 'retrying', error: 'refused' },
        { name: 'D', state: 'ended', error: null },
      ],
    });
    expect(relayLines(cloud, up({}), now).slice(1)).toEqual(['Live on A', 'Starting on B…', 'Reconnecting to C: refused', 'Ended on D.', 'The service stopped the stream.']);
  });

  it('shows a bar once the input has ended, except for a far-off scheduled video already uploaded', () => {
    expect(showsBar({ inputEnded: false, cloud: rec({}), upload: up({}) }, now)).toBe(false);
    expect(showsBar({ inputEnded: true, cloud: rec({}), upload: up({}) }, now)).toBe(true);
    const farOff = rec({ kind: 'video', state: 'waiting', startAt: now + 2 * 3_600_000 });
    expect(showsBar({ inputEnded: true, cloud: farOff, upload: up({ state: 'done' }) }, now)).toBe(false);
    expect(showsBar({ inputEnded: true, cloud: farOff, upload: up({ state: 'sending' }) }, now)).toBe(true);
  });
});
