// The page's root: its styles and fonts, and the shell mounted in #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// The fonts' faces, for the interface and for motion graphics.
import "./foundations/fonts";
import { App } from "./shell/App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
