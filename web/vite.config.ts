/// <reference types="node" />
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createHash } from 'node:crypto';
import { cpSync, createReadStream, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, extname, join, resolve } from 'node:path';
import { versionDefine } from './appVersion.config.ts';

const root = import.meta.dirname;
const siteUrl = (process.env.VITE_QUORVEL_SITE_URL || 'https://quorvel.app').replace(/\/+$/, '');
const shoelaceAssets = resolve(root, 'node_modules/@shoelace-style/shoelace/dist/assets');
const mainPage = '/src/shell/pages/main.ts';
const preloadMarker = '<!--main-app-preloads-->';

// The files the main application needs at once, preloaded by an inline script on every page
// that runs it (the share, join, comment, embed and watch pages don't).
function mainAppPreloads(): Plugin {
  return {
    name: 'quorvel:main-app-preloads',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!html.includes(preloadMarker)) return html;
        const bundle = ctx.bundle;
        if (!bundle) return html.replace(preloadMarker, '');
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const page = chunks.find((c) => c.facadeModuleId?.replaceAll('\\', '/').endsWith(mainPage));
        if (!page) throw new Error(`The main application's chunk (${mainPage}) is missing from the build.`);
        // What the entry loads statically is in the page already.
        const loaded = new Set<string>();
        const walk = (name: string, into: Set<string>) => {
          if (into.has(name)) return;
          into.add(name);
          for (const dep of byName.get(name)?.imports ?? []) walk(dep, into);
        };
        for (const c of chunks) if (c.isEntry) walk(c.fileName, loaded);
        const needed = new Set<string>();
        walk(page.fileName, needed);
        const scripts = [...needed].filter((n) => !loaded.has(n)).sort();
        const styles = new Set<string>();
        for (const name of needed) {
          if (loaded.has(name)) continue;
          for (const css of byName.get(name)?.viteMetadata?.importedCss ?? []) styles.add(css);
        }
        const list = JSON.stringify([...scripts.map((s) => `/${s}`), ...[...styles].sort().map((s) => `/${s}`)]);
        const script =
          `<script>(function(){if(/^\\/[sjrew]\\//.test(location.pathname))return;` +
          `${list}.forEach(function(f){var l=document.createElement("link");` +
          `if(/\\.css$/.test(f)){l.rel="preload";l.as="style"}else{l.rel="modulepreload"}` +
          `l.crossOrigin="";l.href=f;document.head.appendChild(l)})})()</script>`;
        return html.replace(preloadMarker, script);
      },
    },
  };
}

function siteUrlInPages(): Plugin {
  return {
    name: 'quorvel:site-url',
    transformIndexHtml: { order: 'pre', handler: (html) => html.replaceAll('%QUORVEL_SITE_URL%', siteUrl) },
  };
}

const fontsource = (name: string, file: string) => resolve(root, 'node_modules/@fontsource', name, 'files', file);

// Files the pages load from packages, at fixed addresses: Shoelace's icons, and the prompter's
// reading fonts (their own names, which the style sheets and the stored-files table expect).
const packagedFiles: { at: string; from: string }[] = [
  { at: '/shoelace/assets', from: shoelaceAssets },
  { at: '/fonts/opendyslexic/OpenDyslexic-Bold.woff2', from: fontsource('opendyslexic', 'opendyslexic-latin-700-normal.woff2') },
  { at: '/fonts/opendyslexic/OpenDyslexic-Bold-Italic.woff2', from: fontsource('opendyslexic', 'opendyslexic-latin-700-italic.woff2') },
  { at: '/fonts/lexend/Lexend-SemiBold.woff2', from: fontsource('lexend', 'lexend-latin-600-normal.woff2') },
  { at: '/fonts/lexend/Lexend-ExtraBold.woff2', from: fontsource('lexend', 'lexend-latin-800-normal.woff2') },
  { at: '/fonts/lexend/Lexend-Black.woff2', from: fontsource('lexend', 'lexend-latin-900-normal.woff2') },
  // pdf.js's worker, and the OCR engine's worker, cores and English data: the app's own copies.
  { at: '/pdfjs/pdf.worker.min.mjs', from: resolve(root, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.min.mjs') },
  { at: '/ocr/worker.min.js', from: resolve(root, 'node_modules/tesseract.js/dist/worker.min.js') },
  ...['lstm', 'simd-lstm', 'relaxedsimd-lstm'].map((v) => ({
    at: `/ocr/core/tesseract-core-${v}.wasm.js`,
    from: resolve(root, `node_modules/tesseract.js-core/tesseract-core-${v}.wasm.js`),
  })),
  { at: '/ocr/lang/eng.traineddata.gz', from: resolve(root, 'node_modules/@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz') },
];

const contentTypes: Record<string, string> = { '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.js': 'text/javascript', '.mjs': 'text/javascript' };

function packageFiles(): Plugin {
  let outDir = 'dist';
  return {
    name: 'quorvel:package-files',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = decodeURIComponent((req.url ?? '/').split('?')[0]!);
        const entry = packagedFiles.find((e) => path === e.at || path.startsWith(e.at + '/'));
        if (!entry) return next();
        const file = join(entry.from, path.slice(entry.at.length));
        if (!file.startsWith(entry.from) || !existsSync(file) || !statSync(file).isFile()) return next();
        res.setHeader('Content-Type', contentTypes[extname(file)] ?? 'application/octet-stream');
        createReadStream(file).pipe(res);
      });
    },
    writeBundle() {
      for (const { at, from } of packagedFiles) {
        const to = join(outDir, at);
        mkdirSync(dirname(to), { recursive: true });
        cpSync(from, to, { recursive: true });
      }
    },
  };
}

function inlineScripts(html: string): string[] {
  return [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

const sha256 = (text: string) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// The web service serves the same files to browsers with the header rules in "_headers".
function webServiceFiles(): Plugin {
  let outDir = 'dist';
  return {
    name: 'quorvel:web-service-files',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      const hashes = inlineScripts(String(page.source)).map(sha256).join(' ');
      const site = new URL(siteUrl).origin;
      const policy = (framable: boolean) =>
        [
          "default-src 'self'",
          `script-src 'self' ${hashes}${framable ? '' : " 'wasm-unsafe-eval'"}`,
          "style-src 'self' 'unsafe-inline'",
          "img-src 'self' data: blob:",
          "media-src 'self' blob: mediastream:",
          "font-src 'self' data:",
          `connect-src 'self' blob: data: ${site}`,
          "worker-src 'self' blob:",
          "manifest-src 'self'",
          "object-src 'none'",
          "base-uri 'self'",
          "form-action 'self'",
          "frame-src 'none'",
          `frame-ancestors ${framable ? '* file:' : "'none'"}`,
        ].join('; ');
      const pageCache = 'Cache-Control: public, max-age=0, must-revalidate, no-transform';
      const framable = [
        '  ! Content-Security-Policy',
        '  ! Cross-Origin-Embedder-Policy',
        `  Content-Security-Policy: ${policy(true)}`,
        '  Cross-Origin-Embedder-Policy: credentialless',
        '  Cross-Origin-Resource-Policy: cross-origin',
        '  X-Robots-Tag: noindex, nofollow',
        `  ${pageCache}`,
      ];
      const rules = [
        '/*',
        `  Content-Security-Policy: ${policy(false)}`,
        '  Cross-Origin-Embedder-Policy: require-corp',
        '  Cross-Origin-Opener-Policy: same-origin',
        '/',
        `  ${pageCache}`,
        '/index.html',
        `  ${pageCache}`,
        '/j/*',
        `  ${pageCache}`,
        '/r/*',
        '  X-Robots-Tag: noindex, nofollow',
        `  ${pageCache}`,
        '/s/*',
        ...framable,
        '/w/*',
        ...framable,
      ];
      writeFileSync(join(outDir, '_headers'), rules.join('\n') + '\n');
      const built = process.env.SOURCE_DATE_EPOCH ? Number(process.env.SOURCE_DATE_EPOCH) * 1000 : Date.now();
      const expires = new Date(built + 365 * 86400_000).toISOString().replace(/\.\d+Z$/, 'Z');
      const security = join(outDir, '.well-known/security.txt');
      mkdirSync(dirname(security), { recursive: true });
      writeFileSync(
        security,
        [
          '# Security contact for Quorvel',
          `Contact: mailto:${process.env.QUORVEL_SECURITY_CONTACT || `security@${new URL(siteUrl).hostname}`}`,
          `Expires: ${expires}`,
          'Preferred-Languages: en',
          `Canonical: ${site}/.well-known/security.txt`,
        ].join('\n') + '\n',
      );
    },
  };
}

export default defineConfig({
  define: versionDefine,
  plugins: [
    svelte(),
    siteUrlInPages(), mainAppPreloads(),
    packageFiles(),
    webServiceFiles(),
  ],
  // Workers import rune modules (the live composite's layouts) too.
  worker: { plugins: () => [svelte()] },
  server: { port: 3000, strictPort: true, host: '127.0.0.1' },
  preview: { port: 3000, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Inline scripts are hashed into the page policy; assets stay separate files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(root, 'index.html'),
        splash: resolve(root, 'splash.html'),
      },
    },
  },
  // Svelte's client runtime in tests, so that effects run.
  ...(process.env.VITEST ? { resolve: { conditions: ['browser'] } } : {}),
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // Replays and page-free stores run long on a busy two-core machine.
    testTimeout: 60_000,
  },
});
