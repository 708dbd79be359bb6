// The watch page's chat over its socket: frames in, "say" and the host's frames out, and a
// reconnect 5 s after a drop while the chat is open.
import { applyFrame, emptyChat, SAY_MAX, type ChatState } from './watchState';
import { chatSocketUrl, local } from './watchIo';

const RECONNECT_MS = 5000;

export class WatchChat {
  state = $state<ChatState>(emptyChat());
  open = $state(false);
  #socket: WebSocket | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #closed = false;

  constructor(
    private readonly token: string,
    private readonly peer: string,
    private readonly address: () => { host: string | null; pass: string | null },
  ) {}

  get name(): string | null {
    return local.get('quorvel.chat.name');
  }

  connect(): void {
    if (this.#socket || this.#closed) return;
    const { host, pass } = this.address();
    const ws = new WebSocket(chatSocketUrl(this.token, { peer: this.peer, name: this.name, host, pass }));
    this.#socket = ws;
    ws.onopen = () => (this.open = true);
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') this.state = applyFrame(this.state, e.data);
    };
    ws.onclose = () => {
      if (this.#socket !== ws) return;
      this.#socket = null;
      this.open = false;
      if (!this.#closed) this.#timer = setTimeout(() => ((this.#timer = null), this.connect()), RECONNECT_MS);
    };
  }

  reconnect(): void {
    const ws = this.#socket;
    this.#socket = null;
    this.open = false;
    ws?.close();
    this.connect();
  }

  #send(frame: Record<string, unknown>): void {
    if (this.#socket?.readyState === WebSocket.OPEN) this.#socket.send(JSON.stringify(frame));
  }

  /** Sends a message; a name typed before the service knew one is stored and joins with it instead. */
  say(text: string, typedName?: string): boolean {
    const t = text.trim().slice(0, SAY_MAX);
    if (!this.open || !t) return false;
    if (typedName?.trim() && !this.state.you?.name) {
      this.setName(typedName.trim());
      return false;
    }
    this.#send({ type: 'say', text: t });
    return true;
  }

  setName(name: string): void {
    local.set('quorvel.chat.name', name.slice(0, 40));
    this.reconnect();
  }

  remove(id: string): void {
    this.#send({ type: 'delete', id });
  }

  mute(peer: string): void {
    this.#send({ type: 'mute', peer });
  }

  settings(s: { mode: string } | { slow: number }): void {
    this.#send({ type: 'settings', ...s });
  }

  /** For good: the chat closed or the page is leaving. */
  close(): void {
    this.#closed = true;
    if (this.#timer) clearTimeout(this.#timer);
    const ws = this.#socket;
    this.#socket = null;
    this.open = false;
    ws?.close();
  }
}
