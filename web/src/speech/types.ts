// One interface for every speech engine of the web application, and the records that the
// engines and the native speech plugin exchange with it.

export type RecognizerState = 'starting' | 'listening' | 'stopping' | 'idle' | 'error';

export interface RecognizerEvents {
  onStateChange?: (state: RecognizerState) => void;
  onPartial?: (text: string) => void;
  onFinal?: (text: string) => void;
  onError?: (error: Error) => void;
  /** A progress line (a model download), or null to clear it. */
  onStatus?: (text: string | null) => void;
}

export interface EngineInfo {
  id: string;
  name: string;
  defaultMicOnly?: boolean;
}

export interface Availability {
  available: boolean;
  backend: string;
  reason?: string;
}

export interface InputDevice {
  id: string;
  name: string;
  note?: string;
}

export interface SpeechHints {
  phrases: string[];
}

export interface Recognizer {
  readonly backend: string;
  setLanguage(tag: string): void;
  setEngine(id: string | null): void;
  /** Never rejects. */
  listEngines(): Promise<EngineInfo[]>;
  setInputDevice(id: string | null): void;
  /** Never rejects; empty when devices can't be chosen or listed. */
  listInputDevices(): Promise<InputDevice[]>;
  setHints(hints: SpeechHints): void;
  /** Never rejects. */
  checkAvailability(tag: string): Promise<Availability>;
  /** Reports "starting"; on failure reports the error and "error" before rejecting. */
  start(): Promise<void>;
  stop(): Promise<void>;
  dispose(): void;
}

export function errorOf(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === 'string' ? value : String(value));
}
