import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// A caller's classes override the component's own: of two utilities for the same property the later wins,
// whatever order the stylesheet has them in.
export function cn(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
