// Debian's Chromium for end-to-end tests, driven like the host: it listens on the test-control
// socket named by WEBHOST_TEST_CONTROL and answers the same line-delimited JSON requests, where
// a "window" is a page. The window "browser" runs its script in Node with `open(name, url)`,
// which opens a page in a browser context of its own.
//   node chromium_pages.mjs <folder holding playwright-core's node_modules>
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { unlinkSync } from 'node:fs';

const require = createRequire(join(process.argv[2] ?? process.cwd(), 'package.json'));
const { chromium } = require('playwright-core');

const socketPath = process.env.WEBHOST_TEST_CONTROL;
if (!socketPath) {
  console.error('WEBHOST_TEST_CONTROL names no socket.');
  process.exit(2);
}

// Listening comes first: the driver connects while the browser starts.
const launching = chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  timeout: 60_000,
});
const pages = new Map();

async function open(name, url) {
  const context = await (await launching).newContext();
  // Tests name no public ICE server.
  await context.addInitScript(() => localStorage.setItem('sessions.iceServers', '[]'));
  const page = await context.newPage();
  page.on('console', (m) => console.log(`[${name}] ${m.text()}`));
  await page.goto(url);
  pages.set(name, page);
  return true;
}

const AsyncFunction = (async () => {}).constructor;

async function answer(req) {
  if (req.op === 'windows') return { ok: true, value: [...pages.keys()].map((label) => ({ label, visible: true })) };
  if (req.window === 'browser') return { ok: true, value: (await new AsyncFunction('open', 'pages', req.script)(open, pages)) ?? null };
  const page = pages.get(req.window);
  if (!page) return { ok: false, error: `No page "${req.window}".` };
  const value = await page.evaluate(`(async () => { ${req.script}\n })()`);
  return { ok: true, value: value ?? null };
}

const server = createServer((socket) => {
  let buffer = '';
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    buffer += chunk;
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      let req;
      try {
        req = JSON.parse(line);
      } catch {
        continue;
      }
      answer(req).then(
        (a) => socket.write(JSON.stringify({ id: req.id, ...a }) + '\n'),
        (e) => socket.write(JSON.stringify({ id: req.id, ok: false, error: String(e?.message ?? e) }) + '\n'),
      );
    }
  });
  socket.on('error', () => {});
});

async function shutdown() {
  server.close();
  await (await launching.catch(() => null))?.close().catch(() => {});
  try {
    unlinkSync(socketPath);
  } catch {}
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
server.listen(socketPath, () => console.log('chromium pages ready'));
