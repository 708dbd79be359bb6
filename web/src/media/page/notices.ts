// The media page's notices: successes close after 6 s (10 s with an action such as "Open it"),
// warnings with actions stay until closed, errors show their message.
import { toast, type ToastAction } from '../../shell/toast';

export function saidDone(message: string, action?: ToastAction): void {
  toast(message, 'success', action ? 10_000 : 6_000, action);
}

export function warned(message: string, actions?: readonly ToastAction[]): void {
  toast(message, 'warning', actions?.length ? Infinity : 6_000, actions);
}

export function failed(e: unknown): void {
  toast(e instanceof Error ? e.message : String(e), 'danger');
}
