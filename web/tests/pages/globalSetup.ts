// Serves the already-built web/dist on a free loopback port and starts Debian's Chromium
// once for every page test file.
import type { TestProject } from 'vitest/node';
import { chromium, type BrowserServer } from 'playwright-core';
import { resolve } from 'node:path';
import { serveDist } from './server';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    browserEndpoint: string;
  }
}

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** WebRTC between pages of one browser, on loopback candidates only (for a loopback-only network). */
export const webRtcArgs = [
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
];

export default async function setup(project: TestProject) {
  const { server, url } = await serveDist(resolve(import.meta.dirname, '../../dist'));
  // Playwright gives the browser a fresh temporary profile of its own.
  const browser: BrowserServer = await chromium.launchServer({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: process.env.QUORVEL_PAGES_NETNS === '1' ? [...chromiumArgs, ...webRtcArgs] : chromiumArgs,
    timeout: 60_000,
  });
  project.provide('baseUrl', url);
  project.provide('browserEndpoint', browser.wsEndpoint());
  return async () => {
    await browser.close();
    await new Promise<void>((done) => server.close(() => done()));
  };
}
