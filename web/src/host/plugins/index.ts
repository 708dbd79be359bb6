// Typed clients of the host's platform plugins; docs/host-plugins.md is their contract.
export * as fs from './fs';
export * as shell from './shell';
export * as dialog from './dialog';
export * as opener from './opener';
export * as process from './process';
export * as deepLink from './deepLink';
export * as updater from './updater';
export * as path from './path';
export * as media from './media';
export * as screen from './screen';
export { assetBase, assetUrl } from './assets';
