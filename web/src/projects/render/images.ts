// The pictures an FFmpeg export lays over its frames, drawn on the page's canvas as PNGs.
import { library } from '../../library/backend';
import { blankImage, cardImage, loadImage, maskImage, pictureImage, titleImage, vignetteImage } from '../draw';
import { assetFilePath } from '../projectFile';
import type { InteractionNode, Project } from '../types';
import type { SectionImage } from './graph';
import type { OutputSize } from './types';

async function withUrl<T>(project: Project, asset: string | undefined, use: (url: string) => Promise<T>): Promise<T> {
  const a = project.assets.find((x) => x.id === asset);
  const path = a ? assetFilePath(a) : null;
  if (path === null) throw new Error(`No file for ${asset}`);
  const m = await library().mediaUrl(path);
  try {
    return await use(m.url);
  } finally {
    m.revoke();
  }
}

async function libraryFileUrl<T>(absolute: string, use: (url: string) => Promise<T>): Promise<T> {
  const lib = library();
  const root = lib.absolutePath ? await lib.absolutePath('') : '';
  const path = root && absolute.startsWith(`${root}/`) ? absolute.slice(root.length + 1) : absolute;
  const m = await lib.mediaUrl(path);
  try {
    return await use(m.url);
  } finally {
    m.revoke();
  }
}

export async function drawSectionImage(image: SectionImage, ctx: { project: Project; size: OutputSize }): Promise<Blob> {
  const box = { width: image.width, height: image.height };
  const short = Math.min(ctx.size.width, ctx.size.height);
  const t = image.item.transform;
  switch (image.kind) {
    case 'blank':
      return blankImage(box);
    case 'title':
      return titleImage(image.item, box, short);
    case 'mask':
      return maskImage({ ...box, radius: Math.round((t?.radius ?? 0) * image.height) });
    case 'vignette':
      return vignetteImage(box, image.item.look?.vignette ?? 0);
    case 'still':
      return withUrl(ctx.project, image.item.asset, (url) =>
        pictureImage(url, { ...box, fit: t?.fit ?? 'contain', crop: t?.crop, radius: Math.round((t?.radius ?? 0) * image.height) }, { turns: t?.turns, mirrored: t?.mirrored }),
      );
  }
}

export function drawCardImage(card: { node: InteractionNode; showAnswer: boolean; width: number; height: number; color: string; backdrop: string | null; transparent: boolean }): Promise<Blob> {
  const draw = (backdrop: HTMLImageElement | null) =>
    cardImage({ node: card.node, showAnswer: card.showAnswer, width: card.width, height: card.height, color: card.color, backdrop, transparent: card.transparent });
  return card.backdrop === null ? draw(null) : libraryFileUrl(card.backdrop, async (url) => draw(await loadImage(url)));
}

export function drawFittedPicture(file: string, size: OutputSize, fit: 'cover' | 'contain'): Promise<Blob> {
  return libraryFileUrl(file, (url) => pictureImage(url, { width: size.width, height: size.height, fit }));
}
