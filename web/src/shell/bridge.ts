// Events between the "main" and "prompter" windows. The host delivers every event to every
// window; each window drops what it sent itself. The sender is the label the host stamps on
// the event, never a field of the page's payload, so one page cannot pose as the other.
import { emit, listen, windowLabel as hostWindowLabel } from '../host';
import { inApp } from './platform';

export interface BridgeEnvelope<T = unknown> {
  from: string;
  payload: T;
}

/** The label of this page's window ("main", "prompter"); empty outside the app. */
export function windowLabel(): string {
  if (!inApp()) return '';
  try {
    return hostWindowLabel() ?? '';
  } catch {
    return '';
  }
}

/** Sends a bridge event to every other window; does nothing outside the app. */
export async function bridgeEmit(name: string, payload: unknown = null): Promise<void> {
  if (!inApp()) return;
  const envelope: BridgeEnvelope = { from: windowLabel(), payload };
  try {
    await emit(`bridge:${name}`, envelope);
  } catch {
    // Callers don't wait for a send; one the host refuses is dropped, not retried.
  }
}

/** Calls `handler` with the payload of every bridge event `name` sent by another window. */
export function bridgeListen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  if (!inApp()) return () => {};
  const me = windowLabel();
  return listen<BridgeEnvelope<T> | null>(`bridge:${name}`, (e) => {
    // Events from native code carry no sender; only another page's events are bridge events.
    if (e.from === null || e.from === me) return;
    const envelope = e.payload;
    handler((envelope !== null && typeof envelope === 'object' ? envelope.payload : null) as T);
  });
}

export const emitBridge = bridgeEmit;
export const listenBridge = bridgeListen;
