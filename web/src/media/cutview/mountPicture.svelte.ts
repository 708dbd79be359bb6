// The Picture tool on its own over a video element, for scripts that run beside the bundle.
import { mount, unmount } from 'svelte';
import { DEFAULT_PICTURE, type PictureSettings } from '../tools/picture';
import PictureTool from './PictureTool.svelte';

export function mountPictureTool(target: HTMLElement, player: HTMLVideoElement, onchange: (next: PictureSettings) => void) {
  const props = $state({ player, picture: structuredClone(DEFAULT_PICTURE) as PictureSettings, onchange: (next: PictureSettings) => {
    props.picture = next;
    onchange(next);
  } });
  const tool = mount(PictureTool, { target, props });
  return { picture: () => $state.snapshot(props.picture) as PictureSettings, unmount: () => unmount(tool) };
}
