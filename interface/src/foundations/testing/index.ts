// What tests of every folder build their documents from.
export * from "./fixtures";
