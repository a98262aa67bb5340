import { describeError } from '../core/errors';
import type { ConnectionSlot } from '../core/eventsConnection';
import { readToken } from '../core/session';
import { settings } from '../core/settings';
import { HostWebSocket, type IncomingMessage } from './HostWebSocket';

export const RECONNECT_DELAY_MS = 3000;
export const EVENTS_PATH = '/events/ws/connect';

export interface EventsChannel {
  /** Connects for the signed-in user, unless already running. */
  start(): void;
  /** Closes the connection, empties the slot and forgets pending reconnects. */
  stop(): void;
}

/** The WebSocket address of the events host: its scheme made ws/wss, then the path. */
export function eventsEndpoint(base: string = settings.eventsUrl): string {
  return base.replace(/^http(s?):/i, 'ws$1:').replace(/\/+$/, '') + EVENTS_PATH;
}

const ignore = () => {};

export function createEventsChannel(slot: ConnectionSlot): EventsChannel {
  let running = false;
  // A stop bumps it: attempts, timers and listeners of an older run do nothing
  // more, so nothing of a signed-out user is sent or reconnected.
  let run = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  function scheduleReconnect(mine: number) {
    // Each failure gets its own timer; they are not merged.
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (mine !== run) return;
      console.log('🔄 Повторное подключение...');
      void openChannel(true, mine);
    }, RECONNECT_DELAY_MS);
    timers.add(timer);
  }

  function onMessage(socket: HostWebSocket, message: IncomingMessage, mine: number) {
    console.log(
      '📩 Сообщение от сервера:',
      message,
      typeof message === 'string' ? undefined : message.type,
      typeof message === 'string' ? undefined : message.data,
    );
    if (mine !== run || typeof message !== 'string') return;
    // The host delivers a plain text only when the connection has ended: a
    // failure ("...error...") or the server's own close, which would
    // otherwise leave the client without a channel for the rest of the run.
    if (message.includes('error')) socket.disconnect().catch(ignore);
    // An ended connection must not stay where the player sends through.
    if (slot.current === socket) slot.current = null;
    scheduleReconnect(mine);
  }

  async function openChannel(force: boolean, mine: number) {
    if (slot.current && !force) return;
    let socket: HostWebSocket;
    try {
      const token = await readToken('access');
      if (mine !== run) return;
      if (token === null) throw new Error('no access token');
      socket = await HostWebSocket.connect(eventsEndpoint(), {
        headers: { Authorization: `Bearer ${token}` },
      });
    } catch (error) {
      if (mine !== run) return;
      console.error('❌ Ошибка при подключении:', describeError(error));
      scheduleReconnect(mine);
      return;
    }
    if (mine !== run) {
      // Signed out while the handshake ran: this connection belongs to nobody.
      socket.disconnect().catch(ignore);
      return;
    }
    slot.current = socket;
    console.log('✅ WebSocket подключен');
    socket.addListener((message) => onMessage(socket, message, mine));
  }

  return {
    start() {
      if (running) return;
      running = true;
      void openChannel(false, run);
    },
    stop() {
      if (!running) return;
      running = false;
      run += 1;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      const held = slot.current;
      slot.current = null;
      if (held instanceof HostWebSocket) held.disconnect().catch(ignore);
    },
  };
}
