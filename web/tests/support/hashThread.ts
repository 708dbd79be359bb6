// The sync's hashing worker as a Node thread, for tests and benchmarks in Node.
import { parentPort } from 'node:worker_threads';
import { serveHashing, type HashRequest } from '../../src/online/hashing';

serveHashing({
  post: (answer) => parentPort!.postMessage(answer),
  listen: (listener) => parentPort!.on('message', (m: HashRequest) => listener(m)),
});
