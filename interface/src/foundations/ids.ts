// Ids of the document and of jobs: a prefix, "_" and 8 random characters of 0-9a-z.
const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newId(prefix: string): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  let out = "";
  // 252 is the largest multiple of 36 below 256: rejecting the rest keeps every character equally likely.
  for (let b of bytes) {
    while (b >= 252) b = new DataView(crypto.getRandomValues(new Uint8Array(1)).buffer).getUint8(0);
    out += alphabet.charAt(b % 36);
  }
  return `${prefix}_${out}`;
}
