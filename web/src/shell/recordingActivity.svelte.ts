// What is being recorded in this page, by activity ("camera", "screen", "voiceover"; in the
// prompter window "remote" mirrors the main window).
const entries: Record<string, boolean> = $state({});

export const recordingActivity = {
  get entries(): Readonly<Record<string, boolean>> {
    return entries;
  },
  set(name: string, flag: boolean): void {
    entries[name] = flag;
  },
  /** True while any activity records. */
  get active(): boolean {
    return Object.values(entries).some(Boolean);
  },
};
