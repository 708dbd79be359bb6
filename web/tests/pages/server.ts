// A small static server for the built web app, answering like the desktop host's app
// protocol: the path, the path + ".html", the path + "/index.html", else "index.html".
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function find(root: string, urlPath: string): string | null {
  let path: string;
  try {
    path = decodeURIComponent(urlPath.split(/[?#]/)[0]).replace(/\/$/, '');
  } catch {
    return null;
  }
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const file = resolve(root, `.${normalize(`/${candidate}`)}`);
    if (file.startsWith(root) && existsSync(file) && statSync(file).isFile()) return file;
  }
  return null;
}

/** Answers a request itself (true) or leaves it to the built app (false). */
export type ExtraRoute = (req: IncomingMessage, res: ServerResponse) => boolean;

export function serveDist(root: string, port = 0, host = '127.0.0.1', extra?: ExtraRoute): Promise<{ server: Server; url: string }> {
  const dist = resolve(root);
  if (!existsSync(join(dist, 'index.html'))) {
    throw new Error(`${dist} holds no built app; run "npx vite build" in web/ first.`);
  }
  const server = createServer((req, res) => {
    if (extra?.(req, res)) return;
    const file = find(dist, req.url ?? '/') ?? join(dist, 'index.html');
    res.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      const address = server.address();
      const boundPort = typeof address === 'object' && address ? address.port : port;
      done({ server, url: `http://${host}:${boundPort}` });
    });
  });
}
