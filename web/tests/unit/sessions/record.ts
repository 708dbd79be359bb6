// A prompter's published state for session tests.
import type { PrompterRecord } from '../../../src/sessions/sessionHost.svelte';

export const record = (over: Partial<PrompterRecord> = {}): PrompterRecord => ({
  script: { id: 'Scripts/Talk.md', title: 'Talk', format: 'md', text: 'Hello there.\n\nSecond paragraph here.' },
  position: 0,
  playing: false,
  mode: 'voice',
  wpm: 140,
  textScale: 1,
  mirror: false,
  font: 'standard',
  ...over,
});
