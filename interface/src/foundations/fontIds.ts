// The ids of the bundled fonts, apart from the fonts themselves, so that the document's schema can name them
// without loading any font.
export const fontIds = [
  "archivo",
  "inter",
  "poppins",
  "montserrat",
  "space-grotesk",
  "dm-sans",
  "playfair",
  "bebas",
  "plex",
] as const;
export type FontId = (typeof fontIds)[number];

export function isFontId(id: string): id is FontId {
  return (fontIds as readonly string[]).includes(id);
}
