/// <reference types="svelte" />
/// <reference types="vite/client" />

/** The application's version (project(VERSION) in the top-level CMakeLists.txt). */
declare const __QUORVEL_VERSION__: string;
