// Crops every frame of a screen track to a region: the frame's own visible rectangle where the
// engine takes one, else a copy drawn into an offscreen canvas.
import { regionPixels, type Region } from './regionPixels';

interface Job {
  readable: ReadableStream<VideoFrame>;
  writable: WritableStream<VideoFrame>;
  region: Region;
}

self.onmessage = async (e: MessageEvent<Job>) => {
  const { readable, writable, region } = e.data;
  let canvas: OffscreenCanvas | null = null;
  let drawing = false;
  const transform = new TransformStream<VideoFrame, VideoFrame>({
    transform(frame, out) {
      try {
        const rect = regionPixels(region, frame.displayWidth, frame.displayHeight);
        if (!drawing) {
          try {
            out.enqueue(new VideoFrame(frame, { visibleRect: rect, displayWidth: rect.width, displayHeight: rect.height }));
            return;
          } catch {
            drawing = true;
          }
        }
        if (!canvas || canvas.width !== rect.width || canvas.height !== rect.height) canvas = new OffscreenCanvas(rect.width, rect.height);
        canvas.getContext('2d')!.drawImage(frame, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
        out.enqueue(new VideoFrame(canvas, { timestamp: frame.timestamp }));
      } finally {
        frame.close();
      }
    },
  });
  await readable.pipeThrough(transform).pipeTo(writable).catch(() => {});
};
