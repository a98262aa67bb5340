import { api } from '../core/api';
import { describeError } from '../core/errors';
import { HEADER_BYTES, pictureProblem, readPictureSize, resizeToSquarePng } from './picture';

export type UploadKind = 'avatar' | 'banner';

export interface UploadOutcome {
  ok: boolean;
  /** What the page tells the user. */
  message: string;
}

export const UPLOAD_FAILED = 'Произошла ошибка';
export const uploadDoneMessage = (kind: UploadKind) =>
  `${kind === 'avatar' ? 'Аватар' : 'Баннер'} будет обновлен в скором времени`;

/** Avatars are sent as squares of this side. */
export const AVATAR_SIDE = 250;

type Resize = (file: Blob, width: number, height: number) => Promise<Blob>;

async function headerOf(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());
}

/**
 * Sends the first chosen picture as the user's avatar or banner. Avatars of
 * any format the web view decodes are redrawn as a 250 × 250 PNG (GIFs keep
 * their animation and go as they are); banners go unchanged. Null when
 * nothing was chosen.
 */
export async function uploadProfileImage(
  files: ArrayLike<File> | null | undefined,
  kind: UploadKind,
  resize: Resize = resizeToSquarePng,
): Promise<UploadOutcome | null> {
  const file = files && files.length > 0 ? files[0] : null;
  if (!file) return null;
  const failed = (why: unknown): UploadOutcome => {
    console.error('Ошибка загрузки:', describeError(why));
    return { ok: false, message: UPLOAD_FAILED };
  };
  if (file.size === 0) return failed(`${file.name}: the file is empty`);
  let form: FormData;
  try {
    form = new FormData();
    const size = readPictureSize(await headerOf(file));
    // A banner and a GIF avatar go as chosen: nothing here decodes them, so
    // their size is the service's business.
    if (kind === 'banner' || size?.type === 'image/gif') {
      form.append('upload', file, file.name);
    } else {
      // A size read from the header guards the decoding; a format it cannot
      // read (AVIF, SVG, ICO …) goes to the web view's decoder, which draws
      // it or fails.
      const problem = size === null ? null : pictureProblem(file.size, size);
      if (problem) return failed(`${file.name}: ${problem}`);
      form.append('upload', await resize(file, AVATAR_SIDE, AVATAR_SIDE), 'blob');
    }
  } catch (error) {
    return failed(error);
  }
  try {
    await api.post(`media/a/upload/${kind}`, form);
    return { ok: true, message: uploadDoneMessage(kind) };
  } catch (error) {
    return failed(error);
  }
}
