// Toasts: short notices at the corner of the window.
import { toast as sonner } from "sonner";

export const toast = {
  success: (text: string) => sonner.success(text),
  error: (text: string) => sonner.error(text),
  info: (text: string) => sonner(text),
};
