// The foundations every other folder builds on: the backend's client and bridge, the document, its edits and
// schema, the stores, time helpers, settings, the window, pointer presses, fonts and the component kit.
export * from "./animations";
export * from "./api";
export * from "./autosave";
export * from "./document";
export * from "./edits";
export * from "./fontIds";
export * from "./fonts";
export * from "./ids";
export * from "./ipc";
export * from "./keyframes";
export * from "./looks";
export * from "./recovery";
export * from "./schema";
export * from "./settings";
export * from "./shortcuts";
export * from "./stores";
export * from "./time";
export * from "./toast";
export * from "./transitions";
export * from "./window";
export * from "./pointer";
export * from "./ui";
