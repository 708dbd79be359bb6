// The recorder's live camera picture while it has one, for previews that would otherwise open
// the camera a second time.
let stream: MediaStream | null = $state(null);

export const recorderCamera = {
  get stream(): MediaStream | null {
    return stream;
  },
  set stream(next: MediaStream | null) {
    stream = next;
  },
};
