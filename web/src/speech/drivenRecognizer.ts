// A recogniser driven from outside: it hears nothing itself and reports what it is told.
// Replays of recorded readings, benchmarks and page checks use it in place of an engine.
import type { Availability, EngineInfo, InputDevice, Recognizer, RecognizerEvents } from './types';

export class DrivenRecognizer implements Recognizer {
  readonly backend = 'driven';
  running = false;
  devices: InputDevice[] = [];
  available: Availability = { available: true, backend: 'driven' };
  hints: string[][] = [];
  /** `answerAfter`: the availability check answers once it settles (a slow engine). */
  constructor(
    readonly events: RecognizerEvents,
    private readonly answerAfter: Promise<unknown> = Promise.resolve(),
  ) {}

  setLanguage(): void {}
  setEngine(): void {}
  async listEngines(): Promise<EngineInfo[]> {
    return [];
  }
  setInputDevice(): void {}
  async listInputDevices(): Promise<InputDevice[]> {
    return this.devices;
  }
  setHints(hints: { phrases: string[] }): void {
    this.hints.push(hints.phrases);
  }
  async checkAvailability(): Promise<Availability> {
    await this.answerAfter.catch(() => {});
    return this.available;
  }
  async start(): Promise<void> {
    this.running = true;
    this.events.onStateChange?.('starting');
    this.events.onStateChange?.('listening');
  }
  async stop(): Promise<void> {
    if (!this.running) return;
    this.running = false;
    this.events.onStateChange?.('stopping');
    this.events.onStateChange?.('idle');
  }
  dispose(): void {
    this.running = false;
  }

  partial(text: string): void {
    this.events.onPartial?.(text);
  }
  final(text: string): void {
    this.events.onFinal?.(text);
  }
  fail(message: string): void {
    this.running = false;
    this.events.onError?.(new Error(message));
    this.events.onStateChange?.('error');
  }
}
