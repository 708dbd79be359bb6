// Toasts, the flash and the arranger that keeps toasts and notices off the field being typed in.
import '@shoelace-style/shoelace/dist/components/alert/alert.js';
import '@shoelace-style/shoelace/dist/components/button/button.js';
import '@shoelace-style/shoelace/dist/components/icon/icon.js';
import type SlAlert from '@shoelace-style/shoelace/dist/components/alert/alert.js';

export type Variant = 'primary' | 'success' | 'warning' | 'danger';

export interface ToastAction {
  label: string;
  run: () => void;
}

const icons: Record<Variant, string> = {
  primary: 'info-circle',
  success: 'check2-circle',
  warning: 'exclamation-triangle',
  danger: 'exclamation-octagon',
};

function actionButton(alert: SlAlert, action: ToastAction): HTMLElement {
  const button = document.createElement('sl-button');
  button.setAttribute('size', 'small');
  button.textContent = action.label;
  let ran = false;
  button.addEventListener('click', () => {
    if (ran) return;
    ran = true;
    action.run();
    void alert.hide();
  });
  return button;
}

/** Shows `message` (plain text) in the toast stack; a "danger" toast stays until closed. */
export function toast(
  message: string,
  variant: Variant = 'primary',
  duration = 5000,
  actions?: ToastAction | readonly ToastAction[],
): void {
  if (typeof document === 'undefined') return;
  const alert = document.createElement('sl-alert') as SlAlert;
  alert.variant = variant;
  alert.closable = true;
  alert.duration = Infinity; // the toast keeps its own timer

  const icon = document.createElement('sl-icon');
  icon.slot = 'icon';
  icon.setAttribute('name', icons[variant] ?? icons.primary);
  alert.append(icon, document.createTextNode(message));

  const list = actions === undefined ? [] : Array.isArray(actions) ? actions : [actions as ToastAction];
  if (list.length === 1) {
    const button = actionButton(alert, list[0]);
    button.style.marginInlineStart = '0.5rem';
    alert.append(button);
  } else if (list.length > 1) {
    const row = document.createElement('div');
    row.className = 'toast-actions';
    for (const action of list) row.append(actionButton(alert, action));
    alert.append(row);
  }

  let left = variant === 'danger' ? Infinity : duration;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let armedAt = 0;
  let pointerIn = false;

  const stop = () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    timer = undefined;
  };
  const arm = () => {
    if (timer !== undefined || !alert.open || !(left < Infinity) || pointerIn || alert.matches(':focus-within')) return;
    armedAt = performance.now();
    timer = setTimeout(() => {
      timer = undefined;
      left = 0;
      void alert.hide();
    }, Math.max(0, left));
  };
  const pause = () => {
    if (timer === undefined) return;
    stop();
    left -= performance.now() - armedAt;
  };
  const armSoon = () => setTimeout(arm, 0);

  alert.addEventListener('sl-after-show', (e) => {
    if (e.target === alert) arm();
  });
  alert.addEventListener('sl-hide', (e) => {
    if (e.target === alert) stop();
  });
  alert.addEventListener('pointerenter', () => {
    pointerIn = true;
    pause();
  });
  alert.addEventListener('pointerleave', () => {
    pointerIn = false;
    armSoon();
  });
  alert.addEventListener('focusin', pause);
  alert.addEventListener('focusout', armSoon);

  document.body.append(alert);
  void alert.toast();
}

let flashElement: HTMLElement | null = null;
let flashTimer: ReturnType<typeof setTimeout> | undefined;

/** A one-line status at the top centre for `duration` ms; a new flash replaces it. */
export function flash(text: string, duration = 900): void {
  if (typeof document === 'undefined') return;
  if (!flashElement || !flashElement.isConnected) {
    flashElement = document.createElement('div');
    flashElement.className = 'flash';
    flashElement.setAttribute('role', 'status');
    document.body.append(flashElement);
  }
  const el = flashElement;
  el.textContent = text;
  el.classList.remove('shown');
  void el.offsetWidth; // restart the fade
  el.classList.add('shown');
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => el.classList.remove('shown'), duration);
}

function deepActiveElement(): Element | null {
  let el: Element | null = document.activeElement;
  while (el?.shadowRoot?.activeElement) el = el.shadowRoot.activeElement;
  return el;
}

/** `inner` lies inside `outer`, also through shadow roots. */
function holds(outer: Element, inner: Element): boolean {
  let node: Node | null = inner;
  while (node) {
    if (node === outer) return true;
    node = node.parentNode ?? (node instanceof ShadowRoot ? node.host : null);
  }
  return false;
}

// An alert's own element has no box (it displays its contents); its base part has.
function boxOf(el: Element): DOMRect {
  const base = el.localName === 'sl-alert' ? el.shadowRoot?.querySelector('[part~="base"]') : null;
  return (base ?? el).getBoundingClientRect();
}

function overlap(a: DOMRect, b: DOMRect): number {
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

const openNotices = () => [...document.querySelectorAll<SlAlert>('sl-alert[data-notice]')].filter((a) => a.open);
const toastStack = () => document.querySelector<HTMLElement>('.sl-toast-stack');
const openToasts = () => [...(toastStack()?.querySelectorAll<SlAlert>('sl-alert') ?? [])].filter((a) => a.open);

// Escape belongs to these while any is open.
const escapeOwners = 'sl-dialog[open], sl-drawer[open], sl-dropdown[open], sl-select[open], sl-tooltip[open], dialog[open]';

function arrange(): void {
  const focused = deepActiveElement();
  if (!focused || focused === document.body) return;
  let box = focused.getBoundingClientRect();
  const root = focused.getRootNode();
  if ((box.width <= 1 || box.height <= 1) && root instanceof ShadowRoot) box = root.host.getBoundingClientRect();
  const movers: HTMLElement[] = [...openNotices()];
  const stack = toastStack();
  if (stack && openToasts().length > 0) movers.push(stack);
  for (const el of movers) {
    if (holds(el, focused)) continue;
    const before = overlap(boxOf(el), box);
    if (before === 0) continue;
    el.toggleAttribute('data-moved');
    if (overlap(boxOf(el), box) >= before) el.toggleAttribute('data-moved');
  }
}

/** Installs the page-wide arranger and Escape handling; returns the function that removes them. */
export function arrangeNotices(): () => void {
  let frame = 0;
  const schedule = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      arrange();
    });
  };
  const onShow = (e: Event) => {
    const alert = e.target as Element;
    const stack = alert.parentElement;
    if (alert.localName === 'sl-alert' && stack?.classList.contains('sl-toast-stack')) {
      if (stack.querySelectorAll('sl-alert').length === 1) stack.removeAttribute('data-moved');
    }
  };
  const onAfterShow = (e: Event) => {
    if ((e.target as Element).localName === 'sl-alert') schedule();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || document.querySelector(escapeOwners)) return;
    const open = [...openNotices(), ...openToasts()];
    const newest = open[open.length - 1];
    if (!newest) return;
    setTimeout(() => {
      if (!e.defaultPrevented && newest.open) void newest.hide();
    }, 0);
  };
  document.addEventListener('focusin', schedule, true);
  document.addEventListener('sl-show', onShow);
  document.addEventListener('sl-after-show', onAfterShow);
  window.addEventListener('resize', schedule);
  // Capture at the window: dialogs close themselves on Escape in their own listeners, and
  // whether one was open must be read before that.
  window.addEventListener('keydown', onKey, true);
  return () => {
    document.removeEventListener('focusin', schedule, true);
    document.removeEventListener('sl-show', onShow);
    document.removeEventListener('sl-after-show', onAfterShow);
    window.removeEventListener('resize', schedule);
    window.removeEventListener('keydown', onKey, true);
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };
}
