export * from "./controls";
export * from "./overlays";
export { BusyIndicator } from "./BusyIndicator";
export { cn } from "./cn";
