import { connectWebSocket, sendWebSocket, type SocketMessage } from '../core/hostSocket';

/** What the host delivers: a SocketMessage, or a plain text once the connection has ended. */
export type IncomingMessage = SocketMessage | string;
export type MessageListener = (message: IncomingMessage) => void;
export type OutgoingMessage = string | SocketMessage | number[];

export interface ConnectOptions {
  headers?: Record<string, string>;
}

const isRecordWithType = (value: unknown): value is SocketMessage =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && 'type' in value;

const isNumberList = (value: unknown): value is number[] =>
  Array.isArray(value) && value.every((n) => typeof n === 'number');

/** The outgoing record for `message`; throws for a value that has no record form. */
export function toSocketMessage(message: unknown): SocketMessage {
  if (typeof message === 'string') return { type: 'Text', data: message };
  if (isRecordWithType(message)) return message;
  if (isNumberList(message)) return { type: 'Binary', data: message };
  throw new TypeError('invalid `message` type, expected a string, a number list or a {type, data} record');
}

/** One connection of the host's WebSocket service. */
export class HostWebSocket {
  private readonly listeners = new Set<MessageListener>();
  // What arrived before anyone listened: the host may deliver a connection's
  // first messages, its end included, before the connect answer. Null once
  // the first listener has had them.
  private held: unknown[] | null = [];
  private ended = false;
  private id = 0;
  private stopDelivery = () => {};

  private constructor() {}

  /** The host's number for this connection. */
  get connectionId(): number {
    return this.id;
  }

  /** Opens `url`; header names go to the host lower-cased. */
  static async connect(url: string, { headers = {} }: ConnectOptions = {}): Promise<HostWebSocket> {
    const socket = new HostWebSocket();
    const pairs = Object.entries(headers).map(([name, value]): [string, string] => [
      name.toLowerCase(),
      value,
    ]);
    const open = await connectWebSocket(url, { headers: pairs }, (message) => socket.deliver(message));
    socket.id = open.id;
    socket.stopDelivery = open.stopDelivery;
    if (socket.ended) open.stopDelivery();
    return socket;
  }

  /**
   * Every later message goes to `listener`, after the listeners added before
   * it; the first listener also gets, at once and in order, what arrived
   * before it. The result removes it.
   */
  addListener(listener: MessageListener): () => void {
    this.listeners.add(listener);
    const held = this.held;
    if (held !== null) {
      this.held = null;
      for (const message of held) this.dispatch(message);
    }
    return () => void this.listeners.delete(listener);
  }

  /**
   * A text goes as "Text", a list of numbers as "Binary", a record with a
   * `type` unchanged. Anything else is refused before the host is asked.
   */
  async send(message: OutgoingMessage): Promise<void> {
    const record = toSocketMessage(message);
    await sendWebSocket(this.id, record);
  }

  disconnect(): Promise<void> {
    return this.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } });
  }

  private deliver(message: unknown) {
    if (this.ended) return;
    // The host sends a plain text only as the last value of a connection.
    if (typeof message === 'string') {
      this.ended = true;
      this.stopDelivery();
    }
    if (this.held !== null) this.held.push(message);
    else this.dispatch(message);
  }

  private dispatch(message: unknown) {
    for (const listener of [...this.listeners]) listener(message as IncomingMessage);
  }
}
