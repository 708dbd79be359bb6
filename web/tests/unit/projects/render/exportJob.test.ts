import { describe, expect, it, vi } from 'vitest';
import { ExportJob } from '../../../../src/projects/render/exportJob.svelte';
import type { RenderOptions, RenderResult } from '../../../../src/projects/render/types';
import { project, scene } from '../fixtures';

/** A renderer that waits until the test lets it finish or fail. */
function gate() {
  let finish!: (r: RenderResult) => void;
  let fail!: (e: Error) => void;
  let opts!: RenderOptions;
  const render = vi.fn((_p, _b, o: RenderOptions) => {
    opts = o;
    return new Promise<RenderResult>((res, rej) => {
      finish = res;
      fail = rej;
      o.signal?.addEventListener('abort', () => rej(new Error('ffmpeg was stopped')));
    });
  });
  return { render, finish: (r: RenderResult) => finish(r), fail: (e: Error) => fail(e), opts: () => opts };
}

const p = project([scene('s')]);

describe('the export job', () => {
  it('runs one export at a time, reports progress, stores the result and refreshes the library', async () => {
    const g = gate();
    const refresh = vi.fn();
    const job = new ExportJob({ desktop: () => true, renderProject: g.render, renderProjectInBrowser: vi.fn(), refresh });
    const run = job.start(p, p.bakes[0]);
    expect([job.running, job.project, job.progress]).toEqual([true, 'P', { stage: 'Getting ready', fraction: 0 }]);
    await job.start(p, p.bakes[0]);
    expect(g.render).toHaveBeenCalledTimes(1);
    g.opts().onProgress?.({ stage: 'Exporting part 1 of 2', fraction: 0.3 });
    expect(job.progress.fraction).toBe(0.3);
    g.finish({ path: 'Recordings/Video/Exported/Test.mp4', warnings: [] });
    await run;
    expect([job.running, job.result?.path, job.error]).toEqual([false, 'Recordings/Video/Exported/Test.mp4', null]);
    expect(refresh).toHaveBeenCalledOnce();
    job.clear();
    expect([job.project, job.result]).toEqual([null, null]);
  });

  it('stores "Cancelled." for a cancel and the message of any other failure; the page path is used off the desktop', async () => {
    const g = gate();
    const job = new ExportJob({ desktop: () => false, renderProject: vi.fn(), renderProjectInBrowser: g.render, refresh: vi.fn() });
    const run = job.start(p, p.bakes[0]);
    job.cancel();
    await run;
    expect(job.error).toBe('Cancelled.');
    const again = job.start(p, p.bakes[0]);
    expect([job.error, job.result]).toEqual([null, null]);
    g.fail(new Error('Some media is missing: a.mp4, b.mov.'));
    await again;
    expect([job.running, job.error]).toEqual([false, 'Some media is missing: a.mp4, b.mov.']);
  });
});
