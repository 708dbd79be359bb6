// The web app's modules in Node, compiled by the app's own Vite configuration (Svelte runes
// included), as if the page ran in the desktop host: a fake host over node:fs stands in for it.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

/** A Vite server that compiles the web app's modules for Node, and its loader. */
export async function webModules() {
  const webDir = resolve(import.meta.dirname, '../../web');
  const requireWeb = createRequire(join(webDir, 'package.json'));
  const vite = await import(pathToFileURL(requireWeb.resolve('vite')).href);
  const server = await vite.createServer({
    root: webDir,
    configFile: join(webDir, 'vite.config.ts'),
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  const load = (path: string) => server.ssrLoadModule(path);
  return { server, load };
}

/** The web app's modules as the desktop page sees them, over a fake host on node:fs. */
export async function desktopPage() {
  const { server, load } = await webModules();
  (globalThis as Record<string, unknown>).window = { __webhost: {}, __QUORVEL_TARGET__: 'linux' };
  const { FakeHost } = await load('/tests/support/fakeHost.ts');
  const { installFakeFs } = await load('/tests/support/fakeFs.ts');
  const host = new FakeHost();
  const fakeFs = installFakeFs(host);
  host.install('main');
  return { server, load, host, fakeFs };
}
