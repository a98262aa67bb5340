export type FriendshipStatus = 'none' | 'friend' | 'sended' | 'received';

export const FRIENDSHIP_LABELS: Record<FriendshipStatus, string> = {
  none: 'Добавить в друзья',
  friend: 'Удалить из друзей',
  sended: 'Заявка отправлена',
  received: 'Предлагает подружиться',
};

/** What the button shows: a status, or 'unknown' when the status request failed. */
export type ShownFriendship = FriendshipStatus | 'unknown';

/** Offered after a failed status request: a press asks again. */
export const UNKNOWN_FRIENDSHIP_LABEL = 'Не удалось загрузить статус. Повторить';

/** The service's answer as a status; anything unknown counts as no relation. */
export function asFriendshipStatus(answer: unknown): FriendshipStatus {
  const text = typeof answer === 'string' ? answer.trim().replace(/^"|"$/g, '') : '';
  return text in FRIENDSHIP_LABELS ? (text as FriendshipStatus) : 'none';
}

/** What a press does in a status: the request to send and the status it leads to. */
export type FriendshipAction =
  | { method: 'PUT'; path: string; next: FriendshipStatus }
  | { method: 'DELETE'; path: string; next: FriendshipStatus }
  | null;

export function friendshipAction(status: FriendshipStatus, username: string): FriendshipAction {
  const name = encodeURIComponent(username);
  switch (status) {
    case 'none':
      return { method: 'PUT', path: `users/friends/requests/${name}`, next: 'sended' };
    case 'received':
      return { method: 'PUT', path: `users/friends/requests/${name}`, next: 'friend' };
    case 'friend':
      return { method: 'DELETE', path: `users/friends/${name}`, next: 'none' };
    case 'sended':
      return null;
  }
}
