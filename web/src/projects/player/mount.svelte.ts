// Mounts a ShowPlayer outside a Svelte tree (scripts beside the bundle, the host's checks):
// its properties stay live, bound values included.
import { mount, unmount } from 'svelte';
import ShowPlayer from './ShowPlayer.svelte';

type Props = Record<string, unknown> & { project: unknown; urlOf: unknown };

export function mountShowPlayer(target: HTMLElement, initial: Props) {
  const props = $state({ time: 0, playing: false, duration: null, score: 0, soundBlocked: false, ...initial });
  const player = mount(ShowPlayer, { target, props: props as never }) as unknown as {
    play(): void;
    unlock(): void;
    reset(): void;
    restart(): void;
    next(): void;
    rebind(): void;
  };
  return { props, player, destroy: () => unmount(player as never) };
}
