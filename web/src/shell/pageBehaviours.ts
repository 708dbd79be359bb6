// Page-wide behaviours of the interface kit's tooltips and colour pickers: a tooltip stays
// open while the pointer travels from its trigger to its body, touch opens tooltips by a
// long press, and a press outside a colour picker closes its drop-down. All listen in the
// capture phase for the life of the page.
import { inHoverArea, type Box } from './hoverArea';

export const LONG_PRESS_MS = 500;
export const LONG_PRESS_SLOP_PX = 10;

type Tooltip = HTMLElement & { open: boolean; disabled: boolean; show(): Promise<void>; hide(): Promise<void> };

const box = (r: DOMRect): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });

function tooltipOf(target: EventTarget | null): Tooltip | null {
  const el = target instanceof Element ? target : null;
  return (el?.closest('sl-tooltip') as Tooltip | null) ?? null;
}

function triggerBox(t: Tooltip): Box | null {
  const trigger = [...t.children].find((c) => c.getAttribute('slot') !== 'content');
  return trigger ? box(trigger.getBoundingClientRect()) : null;
}

function bodyBox(t: Tooltip): Box | null {
  const body = t.shadowRoot?.querySelector('.tooltip__body') as HTMLElement | null;
  if (!body || body.hidden) return null;
  return box(body.getBoundingClientRect());
}

function inArea(t: Tooltip, x: number, y: number): boolean {
  const trigger = triggerBox(t);
  return trigger !== null && inHoverArea(x, y, trigger, bodyBox(t));
}

const openTooltips = (doc: Document) => [...doc.querySelectorAll('sl-tooltip')].filter((t) => (t as Tooltip).open) as Tooltip[];

/** Tooltip hover bridge: an open tooltip ignores the pointer leaving its trigger while the
 *  pointer stays in its area, and closes once it leaves that area, the window, or presses outside. */
function hoverBridge(doc: Document): void {
  let held: Tooltip | null = null;
  const release = () => {
    const t = held;
    held = null;
    void t?.hide();
  };
  doc.addEventListener(
    'mouseout',
    (e) => {
      const t = tooltipOf(e.target);
      if (!t || !t.open || e.relatedTarget === null) return;
      if (tooltipOf(e.relatedTarget) === t) return; // still inside: the tooltip itself decides nothing
      if (!inArea(t, e.clientX, e.clientY)) return;
      e.stopImmediatePropagation();
      held = t;
    },
    true,
  );
  doc.addEventListener(
    'mouseover',
    (e) => {
      if (!held) return;
      const t = tooltipOf(e.target);
      if (t === held) return;
      if (t && inArea(held, e.clientX, e.clientY)) e.stopImmediatePropagation();
    },
    true,
  );
  doc.addEventListener(
    'mousemove',
    (e) => {
      if (held && (!held.open || !inArea(held, e.clientX, e.clientY))) release();
    },
    true,
  );
  doc.documentElement.addEventListener('mouseleave', () => held && release());
  doc.addEventListener(
    'pointerdown',
    (e) => {
      if (held && !inArea(held, e.clientX, e.clientY)) release();
    },
    true,
  );
}

/** Touch tooltips: a long press on a trigger opens its tooltip and holds it open. */
function touchTooltips(doc: Document): void {
  const root = doc.documentElement;
  let press: { tooltip: Tooltip; x: number; y: number; timer: ReturnType<typeof setTimeout> } | null = null;
  let holding = false;
  let swallowClick = false;
  const cancelPress = () => {
    if (press) clearTimeout(press.timer);
    press = null;
  };
  doc.addEventListener(
    'pointerdown',
    (e) => {
      const touch = e.pointerType === 'touch';
      root.toggleAttribute('data-touch', touch);
      if (!touch) return;
      cancelPress();
      for (const t of openTooltips(doc)) {
        t.removeAttribute('data-held');
        void t.hide();
      }
      holding = false;
      const t = tooltipOf(e.target);
      if (!t || t.disabled) return;
      press = {
        tooltip: t,
        x: e.clientX,
        y: e.clientY,
        timer: setTimeout(() => {
          if (!press) return;
          press.tooltip.setAttribute('data-held', '');
          void press.tooltip.show();
          holding = true;
          swallowClick = true;
          press = null;
        }, LONG_PRESS_MS),
      };
    },
    true,
  );
  doc.addEventListener(
    'pointermove',
    (e) => {
      if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > LONG_PRESS_SLOP_PX) cancelPress();
    },
    true,
  );
  for (const type of ['pointerup', 'pointercancel']) doc.addEventListener(type, cancelPress, true);
  doc.addEventListener(
    'click',
    (e) => {
      if (swallowClick) {
        swallowClick = false;
        e.preventDefault();
        e.stopImmediatePropagation();
        return;
      }
      if ((e as PointerEvent).pointerType !== 'touch' && !root.hasAttribute('data-touch')) return;
      setTimeout(() => {
        for (const t of openTooltips(doc)) if (!t.hasAttribute('data-held')) void t.hide();
      });
    },
    true,
  );
  doc.addEventListener(
    'contextmenu',
    (e) => {
      if (press || holding) e.preventDefault();
    },
    true,
  );
  // While the last press was a touch, tooltips show only when held.
  doc.addEventListener(
    'mouseover',
    (e) => {
      if (!root.hasAttribute('data-touch')) return;
      const t = tooltipOf(e.target);
      if (t && !t.hasAttribute('data-held')) e.stopImmediatePropagation();
    },
    true,
  );
}

/** Colour-picker closer: a press outside a colour picker closes its open drop-down. */
function colourPickerCloser(doc: Document): void {
  doc.addEventListener(
    'pointerdown',
    (e) => {
      const path = e.composedPath();
      for (const picker of doc.querySelectorAll('sl-color-picker')) {
        if (path.includes(picker)) continue;
        const dropdown = (picker as HTMLElement & { dropdown?: { open: boolean; hide(): Promise<void> } }).dropdown;
        if (dropdown?.open) void dropdown.hide();
      }
    },
    true,
  );
}

let installed = false;

/** Installs the three behaviours once per page. */
export function installPageBehaviours(doc: Document = document): void {
  if (installed) return;
  installed = true;
  colourPickerCloser(doc);
  hoverBridge(doc);
  touchTooltips(doc);
}
