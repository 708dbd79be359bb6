// The neural noise filter needs FFmpeg's "arnndn" and a model in the app's "denoise" resource
// folder; when either is missing the spectral denoiser does the work and nobody is told.
import { invoke } from '../../host';
import { hasAppTarget } from '../../shell/platform';
import { availableFilters } from '../encoders';
import { runFfmpegSidecar } from '../ffmpeg';
import { RNNOISE_MODEL } from './sound';

let answer: Promise<string | null> | null = null;

/** How the "denoise" resource folder is found; the host may have none. */
export const rnnoiseHooks = {
  resourceFolder: (name: string): Promise<string> => invoke<string>('plugin:path|resolve_directory', { directory: 'resource', path: name }),
};

export function forgetRnnoise(): void {
  answer = null;
}

/** The working folder for a run with the model, or null; asked once per page. */
export function rnnoiseFolder(): Promise<string | null> {
  const p = (answer ??= (async () => {
    if (!hasAppTarget()) return null;
    if (!(await availableFilters()).has('arnndn')) return null;
    const folder = await rnnoiseHooks.resourceFolder('denoise').catch(() => null);
    if (!folder) return null;
    const run = await runFfmpegSidecar(['-hide_banner', '-filter_complex', `anullsrc=r=48000:d=0.1,arnndn=m=${RNNOISE_MODEL}`, '-f', 'null', '-'], { cwd: folder });
    return run.code === 0 ? folder : null;
  })());
  p.catch(() => {
    if (answer === p) answer = null;
  });
  return p;
}
