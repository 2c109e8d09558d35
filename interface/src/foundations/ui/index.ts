export * from "./controls";
export * from "./overlays";
export { cn } from "./cn";
