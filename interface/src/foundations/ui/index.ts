// The component kit: buttons, inputs, overlays and the busy indicator.
export * from "./controls";
export * from "./overlays";
export { BusyIndicator } from "./BusyIndicator";
export { cn } from "./cn";
