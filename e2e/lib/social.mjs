// Pictures for the profile upload flows: a PNG encoder for test pictures, a
// decoder for what the service received, and a way to choose a file in the
// page's own file input.
import { deflateSync, inflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, crc]);
}

// An RGB PNG whose pixel (x, y) has the colour colourAt(x, y) = [r, g, b].
// Rows are built once per distinct row, so wide pictures stay cheap.
export function encodePng(width, height, colourAt, { grey = false } = {}) {
  const channels = grey ? 1 : 3;
  const rowBytes = 1 + width * channels;
  const raw = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * rowBytes, (y + 1) * rowBytes);
    if (y > 0 && colourAt.sameRows) {
      raw.copy(row, 0, 0, rowBytes);
      continue;
    }
    for (let x = 0; x < width; x++) {
      const c = colourAt(x, y);
      if (grey) row[1 + x] = c[0];
      else row.set(c, 1 + x * 3);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = grey ? 0 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes an 8-bit RGB or RGBA PNG (any row filters): { width, height, pixel(x, y) → [r, g, b] }.
export function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let colourType = 0;
  let depth = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      [depth, colourType] = [body[8], body[9]];
    }
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  if (depth !== 8 || (colourType !== 2 && colourType !== 6)) {
    throw new Error(`only 8-bit RGB(A) is decoded here, got depth ${depth} colour type ${colourType}`);
  }
  const bpp = colourType === 6 ? 4 : 3;
  const stride = width * bpp;
  const raw = inflateSync(Buffer.concat(data));
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[y * stride + i - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? out[(y - 1) * stride + i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    colourType,
    pixel: (x, y) => [...out.subarray(y * stride + x * bpp, y * stride + x * bpp + 3)],
  };
}

// Chooses a file in the page's file input as a person would: the input's
// files are set and its change event fires. WebKitWebDriver cannot answer
// the web view's file chooser, so the File is made in the page from Base64.
export async function chooseFile(host, selector, bytes, name, type) {
  const ok = await host.execute(
    `const [selector, base64, name, type] = arguments;
     const input = document.querySelector(selector);
     if (!input) return false;
     const binary = atob(base64);
     const bytes = new Uint8Array(binary.length);
     for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
     const transfer = new DataTransfer();
     transfer.items.add(new File([bytes], name, { type }));
     input.files = transfer.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));
     return true;`,
    selector,
    Buffer.from(bytes).toString('base64'),
    name,
    type,
  );
  if (!ok) throw new Error(`no file input ${selector}`);
}
