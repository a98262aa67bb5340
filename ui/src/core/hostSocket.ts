// The host's WebSocket service; only the lazily loaded events channel uses it.
import { Channel, invoke } from './host';

/** A message of the host's WebSocket service, in both directions. */
export type SocketMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null };

export interface WebSocketConfig {
  /** Sent with the opening request, as [name, value] pairs. */
  headers?: [string, string][];
}

export interface OpenWebSocket {
  /** The host's number for the connection. */
  id: number;
  /** Stops delivering to `onMessage` (the connection itself is not touched). */
  stopDelivery(): void;
}

/**
 * Opens a connection; resolves once the handshake succeeded. Every incoming
 * message goes to `onMessage`: a SocketMessage, or a plain text (the reason)
 * as the last value once the connection has ended.
 */
export async function connectWebSocket(
  url: string,
  config: WebSocketConfig,
  onMessage: (message: unknown) => void,
): Promise<OpenWebSocket> {
  const channel = new Channel<unknown>(onMessage);
  try {
    const id = await invoke<number>('plugin:websocket|connect', { url, onMessage: channel, config });
    return { id, stopDelivery: () => channel.close() };
  } catch (error) {
    channel.close();
    throw error;
  }
}

/** Sends one message on an open connection. */
export const sendWebSocket = (id: number, message: SocketMessage) =>
  invoke<null>('plugin:websocket|send', { id, message });
