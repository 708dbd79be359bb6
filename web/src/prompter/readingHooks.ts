// Where the prompter screen meets the outside: a session with other devices publishes its
// reading state and sends requests; a benchmark or a test watches the follower.
import type { ReadingState, RemoteRequest } from './screenLogic';

export interface PrompterRemote {
  ask(request: RemoteRequest): void;
  heard(word: number): void;
}

export const readingHooks: {
  publish?: (state: ReadingState) => void;
  attach?: (remote: PrompterRemote) => void;
  detach?: () => void;
  /** Each time the follower handles heard words, with its position. */
  heard?: (position: number) => void;
} = {};
