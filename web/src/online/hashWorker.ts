// The library sync's hashing worker (see hashing.ts).
import { serveHashing, type HashRequest } from './hashing';

serveHashing({
  post: (answer) => self.postMessage(answer),
  listen: (listener) => (self.onmessage = (e: MessageEvent<HashRequest>) => listener(e.data)),
});
