// The page's root: its styles and fonts, and the shell mounted in #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// The fonts' faces, for the interface and for motion graphics.
import "./foundations/fonts";
import { repairPointerDowns } from "./foundations";
import { App } from "./shell/App";

// A browser's page menu (Back, Reload, Inspect) has no place in an editor: where the interface draws no menu of
// its own, a right click shows none. Listened to on the window, after the interface's own menus have opened.
window.addEventListener("contextmenu", (e) => e.preventDefault());
// Before the interface's own listeners: a press WebKit reports without its pointer-down still starts a gesture.
repairPointerDowns();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
