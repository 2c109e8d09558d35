#!/usr/bin/env node
// Screenshots of the editor in the real window: zuv in window mode under a private Xvfb with a small window
// manager, driven from inside the page through the --bridge-probe socket (a project made, a generated clip
// imported, placed twice, one clip muted), then the screen taken with ImageMagick and halved.
// Usage: node tools/editor-screenshots.mjs <zuv binary> <output.png>
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [zuvBinary, output] = process.argv.slice(2);
if (!zuvBinary || !output) {
  console.error("usage: node tools/editor-screenshots.mjs <zuv binary> <output.png>");
  process.exit(2);
}
const dir = mkdtempSync(join(tmpdir(), "zuv-shots-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];

async function until(what, f, limit = 60_000) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await f().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(100);
  }
}

function probe(js) {
  return new Promise((resolve, reject) => {
    const c = createConnection(join(dir, "probe"));
    let buf = "";
    c.on("data", (d) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl < 0) return;
      c.end();
      const m = JSON.parse(buf.slice(0, nl));
      if ("err" in m) reject(new Error(m.err));
      else resolve(m.ok);
    });
    c.on("error", reject);
    c.write(JSON.stringify({ js }) + "\n");
  });
}

// Page helpers: typing into a React field, clicking by role name or test id.
const helpers = `
  const type = (sel, text) => { const el = document.querySelector(sel); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(el, text); el.dispatchEvent(new Event("input", { bubbles: true })); };
  const button = (name) => [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === name);
`;

try {
  const media = join(dir, "media");
  mkdirSync(media);
  const clip = join(media, "Beach walk.mp4");
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=640x360:rate=30:duration=4",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:duration=4",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    clip,
  ]);
  writeFileSync(join(dir, "answers.jsonl"), JSON.stringify([clip]) + "\n");
  const runtime = join(dir, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const home = join(dir, "home");
  mkdirSync(home);

  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  let num = "";
  xvfb.stdio[3].on("data", (d) => (num += d.toString()));
  await until("Xvfb", async () => num.includes("\n"));
  const env = {
    ...process.env,
    DISPLAY: `:${num.trim()}`,
    XDG_RUNTIME_DIR: runtime,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
  };
  delete env.WAYLAND_DISPLAY;
  children.push(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
  await sleep(500);
  children.push(
    spawn(
      zuvBinary,
      ["--bridge-probe", "--probe-socket", join(dir, "probe"), "--dialog-answers", join(dir, "answers.jsonl")],
      { env, stdio: "ignore" },
    ),
  );
  await until(
    "the start screen",
    async () => existsSync(join(dir, "probe")) && (await probe(`return !!document.querySelector("#np-dir")`)),
  );
  await probe(
    `${helpers} type("#np-name", "Holiday"); type("#np-dir", ${JSON.stringify(join(dir, "projects"))}); return true;`,
  );
  await probe(`${helpers} button("Create project").click(); return true;`);
  await until("the editor", () => probe(`return !!document.querySelector("[data-testid=editor]")`));
  await probe(`${helpers} button("Import").click(); return true;`);
  await until(
    "the prepared clip",
    () => probe(`return !!document.querySelector("[data-testid=media-card][data-state=ready]")`),
    120_000,
  );
  await probe(
    `${helpers} document.querySelector("[data-testid=media-card]").click(); button("Add to timeline").click(); return true;`,
  );
  await probe(`window.dispatchEvent(new KeyboardEvent("keydown", { key: "End" })); return true;`);
  await probe(
    `${helpers} document.querySelector("[data-testid=media-card]").click(); button("Add to timeline").click(); return true;`,
  );
  // The second clip selected and muted, the playhead in the first clip.
  await probe(`document.querySelector("#insp-mute")?.click(); return true;`);
  await probe(
    `window.dispatchEvent(new KeyboardEvent("keydown", { key: "Home" })); for (let i = 0; i < 45; i++) window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })); return true;`,
  );
  await sleep(2500);
  const raw = join(dir, "screen.png");
  execFileSync("import", ["-window", "root", raw], { env });
  execFileSync("convert", [raw, "-resize", "50%", "-strip", "-colors", "128", output]);
  console.log(`wrote ${output}`);
} finally {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill("SIGTERM");
  await sleep(500);
  rmSync(dir, { recursive: true, force: true });
}
