/** The live events connection as its users see it: it sends texts. */
export interface EventsConnection {
  send(text: string): unknown;
}

/**
 * Where the live events connection is kept: the social side puts it there
 * and empties it when it ends, the player sends its reports through whatever
 * it holds at the moment.
 */
export interface ConnectionSlot {
  current: EventsConnection | null;
}
