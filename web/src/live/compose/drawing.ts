// The live composite's picture: the take arrangement for the layout, fitted to the stream's
// largest size, redone only when the screen or camera size changes. Shared by the worker and
// the page's canvas, so both draw the same thing.
import { takeArrangement, type CameraSize, type Size, type TakeArrangement, type TakeLayout } from '../../media/takes/layouts';
import { fitArrangement } from '../liveArgs';

/** What the camera counts as until its first frame arrives. */
export const CAMERA_UNTIL_FIRST_FRAME: Size = { width: 1280, height: 720 };

export interface CompositeOptions {
  layout: TakeLayout;
  cameraSize: CameraSize;
  /** The largest output size. */
  box: Size;
}

type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export class CompositeDrawing {
  #plan: TakeArrangement | null = null;
  #screen: Size | null = null;
  #camera: Size | null = null;

  constructor(private readonly o: CompositeOptions) {}

  /** The arrangement for these sizes (kept while they stay the same). */
  plan(screen: Size, camera: Size | null): TakeArrangement {
    const cam = camera ?? CAMERA_UNTIL_FIRST_FRAME;
    if (!this.#plan || !same(this.#screen, screen) || !same(this.#camera, cam)) {
      this.#plan = fitArrangement(takeArrangement(this.o.layout, this.o.cameraSize, screen, cam), this.o.box);
      this.#screen = { ...screen };
      this.#camera = { ...cam };
    }
    return this.#plan;
  }

  /** Draws one picture; the canvas takes the arrangement's size. */
  draw(
    ctx: Canvas2D,
    screen: CanvasImageSource,
    screenSize: Size,
    camera: CanvasImageSource | null,
    cameraSize: Size | null,
  ): void {
    const p = this.plan(screenSize, cameraSize);
    const canvas = ctx.canvas;
    if (canvas.width !== p.width || canvas.height !== p.height) {
      canvas.width = p.width;
      canvas.height = p.height;
    }
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, p.width, p.height);
    ctx.drawImage(screen, p.screen.x, p.screen.y, p.screen.width, p.screen.height);
    if (camera && cameraSize) {
      const k = p.cameraCrop;
      ctx.drawImage(
        camera,
        k.x * cameraSize.width,
        k.y * cameraSize.height,
        k.width * cameraSize.width,
        k.height * cameraSize.height,
        p.camera.x,
        p.camera.y,
        p.camera.width,
        p.camera.height,
      );
    }
  }
}

const same = (a: Size | null, b: Size) => !!a && a.width === b.width && a.height === b.height;
