// The fonts of the interface and of motion graphics, all bundled with the interface.
import "@fontsource-variable/archivo";
import "@fontsource-variable/inter";
import "@fontsource-variable/ibm-plex-sans";
import "@fontsource-variable/jetbrains-mono";
import "@fontsource-variable/montserrat";
import "@fontsource-variable/space-grotesk";
import "@fontsource-variable/dm-sans";
import "@fontsource-variable/playfair-display";
import "@fontsource/bebas-neue";
import "@fontsource/poppins/300.css";
import "@fontsource/poppins/400.css";
import "@fontsource/poppins/500.css";
import "@fontsource/poppins/600.css";
import "@fontsource/poppins/700.css";
import "@fontsource/poppins/800.css";

import type { FontId } from "./fontIds";

export { fontIds, isFontId, type FontId } from "./fontIds";

export type FontInfo = { label: string; family: string; feel: string; weights: [number, number] };

export const fonts: Record<FontId, FontInfo> = {
  archivo: { label: "Archivo", family: "Archivo Variable", feel: "Bold and modern", weights: [100, 900] },
  inter: { label: "Inter", family: "Inter Variable", feel: "Clean and neutral", weights: [100, 900] },
  poppins: { label: "Poppins", family: "Poppins", feel: "Friendly and round", weights: [300, 800] },
  montserrat: {
    label: "Montserrat",
    family: "Montserrat Variable",
    feel: "Geometric and confident",
    weights: [100, 900],
  },
  "space-grotesk": {
    label: "Space Grotesk",
    family: "Space Grotesk Variable",
    feel: "Technical and quirky",
    weights: [300, 700],
  },
  "dm-sans": { label: "DM Sans", family: "DM Sans Variable", feel: "Soft and simple", weights: [100, 900] },
  playfair: {
    label: "Playfair Display",
    family: "Playfair Display Variable",
    feel: "Elegant serif",
    weights: [400, 900],
  },
  bebas: { label: "Bebas Neue", family: "Bebas Neue", feel: "Tall headline capitals", weights: [400, 400] },
  plex: {
    label: "IBM Plex Sans",
    family: "IBM Plex Sans Variable",
    feel: "Precise and corporate",
    weights: [100, 700],
  },
};

/** The CSS font-family text of a font, with fallbacks. */
export function fontStack(id: FontId): string {
  return `"${fonts[id].family}", "Segoe UI", sans-serif`;
}

export function clampFontWeight(id: FontId, weight: number): number {
  const [min, max] = fonts[id].weights;
  return Math.min(max, Math.max(min, weight));
}
