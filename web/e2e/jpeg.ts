// A small baseline JPEG writer for test images: grey, one flat level per
// 8×8 block (DC coefficients only), so every file decodes anywhere and looks
// like a tile pattern of its seed.

function huffmanCodes(counts: number[], values: number[]): Map<number, [number, number]> {
  const codes = new Map<number, [number, number]>();
  let code = 0;
  let k = 0;
  for (let length = 1; length <= 16; length += 1) {
    for (let i = 0; i < counts[length - 1]!; i += 1) codes.set(values[k++]!, [code++, length]);
    code <<= 1;
  }
  return codes;
}

const DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0];
const DC_VALUES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
const AC_COUNTS = [0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
const AC_VALUES = [0x00, 0x01];
const DC = huffmanCodes(DC_COUNTS, DC_VALUES);
const EOB = huffmanCodes(AC_COUNTS, AC_VALUES).get(0x00)!;

class Bits {
  readonly bytes: number[] = [];
  private acc = 0;
  private n = 0;
  put(value: number, length: number): void {
    for (let i = length - 1; i >= 0; i -= 1) {
      this.acc = (this.acc << 1) | ((value >> i) & 1);
      this.n += 1;
      if (this.n === 8) {
        this.bytes.push(this.acc);
        if (this.acc === 0xff) this.bytes.push(0x00);
        this.acc = 0;
        this.n = 0;
      }
    }
  }
  flush(): void {
    if (this.n > 0) this.put((1 << (8 - this.n)) - 1, 8 - this.n);
  }
}

const u16 = (v: number) => [(v >> 8) & 0xff, v & 0xff];

/** A width×height grey JPEG (both rounded up to multiples of 8); `level(bx, by)` is each block's grey 0..255. */
export function grayJpeg(width: number, height: number, level: (bx: number, by: number) => number): Buffer {
  const bw = Math.ceil(width / 8);
  const bh = Math.ceil(height / 8);
  const bits = new Bits();
  let previous = 0;
  for (let by = 0; by < bh; by += 1) {
    for (let bx = 0; bx < bw; bx += 1) {
      const dc = 8 * (Math.max(0, Math.min(255, Math.round(level(bx, by)))) - 128);
      const diff = dc - previous;
      previous = dc;
      const magnitude = Math.abs(diff);
      const category = magnitude === 0 ? 0 : Math.floor(Math.log2(magnitude)) + 1;
      const [code, length] = DC.get(category)!;
      bits.put(code, length);
      if (category > 0) bits.put(diff < 0 ? diff + (1 << category) - 1 : diff, category);
      bits.put(EOB[0], EOB[1]);
    }
  }
  bits.flush();
  const table = (cls: number, counts: number[], values: number[]) => [0xff, 0xc4, ...u16(2 + 1 + 16 + values.length), cls, ...counts, ...values];
  return Buffer.from([
    0xff, 0xd8,
    0xff, 0xdb, ...u16(67), 0x00, ...new Array<number>(64).fill(1),
    0xff, 0xc0, ...u16(11), 8, ...u16(bh * 8), ...u16(bw * 8), 1, 1, 0x11, 0,
    ...table(0x00, DC_COUNTS, DC_VALUES),
    ...table(0x10, AC_COUNTS, AC_VALUES),
    0xff, 0xda, ...u16(8), 1, 1, 0x00, 0, 63, 0,
    ...bits.bytes,
    0xff, 0xd9,
  ]);
}

/** A distinct picture per seed. */
export function seededJpeg(seed: number, width = 96, height = 64): Buffer {
  return grayJpeg(width, height, (bx, by) => (seed * 53 + bx * 19 + by * 31 + ((bx ^ by) & 3) * 40) % 256);
}
