// Help › Check for updates… against the real backend and the stand-in platform server: up to date, a failed
// check shown in words, and an update that is offered, downloaded, checked against a signing key made here,
// installed in place of the program and started. The program is the test program zuv_test_updater (it trusts
// the test's key and loopback http; `zuv` trusts only its built-in key over https), copied into a prefix of
// its own so that the update replaces the copy.
import { expect, test } from "vitest";
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { workFolder, zuvBinary, zuvSession } from "./harness";

const work = workFolder("updater");
const program = join(work, "prefix", "bin", "zuv_test_updater");
const keyFile = join(work, "update-key");
const restarted = join(work, "restarted");

// A throw-away signing key, written in minisign's public key file format (base64 of the file, as the build
// setting holds it).
const keyId = randomBytes(8);
const { publicKey, privateKey } = generateKeyPairSync("ed25519");
const rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");

function publicKeySetting(): string {
  const id = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const file = `untrusted comment: minisign public key ${id}\n${Buffer.concat([Buffer.from("Ed"), keyId, rawPublic]).toString("base64")}\n`;
  return Buffer.from(file).toString("base64");
}

/** The signature file of `bytes` (prehashed), base64 as the manifest carries it. */
function signatureOf(bytes: Buffer, key: KeyObject = privateKey): string {
  const digest = createHash("blake2b512").update(bytes).digest();
  const sig = sign(null, digest, key);
  const comment = "timestamp:1765000000\tfile:zuv";
  const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), key);
  const file =
    "untrusted comment: signature from minisign secret key\n" +
    `${Buffer.concat([Buffer.from("ED"), keyId, sig]).toString("base64")}\n` +
    `trusted comment: ${comment}\n${global.toString("base64")}\n`;
  return Buffer.from(file).toString("base64");
}

const app = zuvSession({
  work,
  platform: true,
  program: { binary: program, args: ["--update-key", keyFile] },
  before: () => {
    mkdirSync(dirname(program), { recursive: true });
    copyFileSync(join(dirname(zuvBinary), "zuv_test_updater"), program);
    chmodSync(program, 0o755);
    writeFileSync(keyFile, publicKeySetting());
  },
});

async function checkForUpdates() {
  await app.page.getByRole("button", { name: "Help" }).click();
  await app.page.getByRole("menuitem", { name: "Check for updates…" }).click();
}

test("with nothing on offer the check says Zuv is up to date, and asks for this system and version", async () => {
  await app.platform.control("requests/clear");
  await checkForUpdates();
  await expect.poll(() => app.page.getByText("Zuv is up to date").count(), { timeout: 15_000 }).toBeGreaterThan(0);
  const asked = (await app.platform.requests()).map((r) => r.path);
  expect(asked).toContain("/api/releases/zuv/update/linux/x86_64/0.1.0");
});

test("a failed check is shown with the updater's reason, as is an offer that is not newer", async () => {
  await app.platform.control("inject", {
    route: "/api/releases/zuv/update/linux/x86_64/0.1.0",
    status: 500,
    body: "{}",
  });
  await checkForUpdates();
  await expect
    .poll(() => app.page.getByText("Couldn't check for updates: the update server answered 500").count(), {
      timeout: 15_000,
    })
    .toBeGreaterThan(0);

  const bytes = Buffer.from("#!/bin/sh\nexit 0\n");
  await app.platform.control("files", { "zuv-0.1.0": bytes.toString("base64") });
  await app.platform.control("update", {
    default: {
      version: "0.1.0",
      url: `${app.platform.url}/releases/zuv/files/zuv-0.1.0`,
      signature: signatureOf(bytes),
    },
  });
  await checkForUpdates();
  await expect
    .poll(
      () =>
        app.page
          .getByText(
            "Couldn't check for updates: the update server offered version 0.1.0, which is not newer than this Zuv (0.1.0)",
          )
          .count(),
      { timeout: 15_000 },
    )
    .toBeGreaterThan(0);
  expect(readdirSync(dirname(program))).toEqual(["zuv_test_updater"]);
});

test("an update signed with another key is refused and the program stays", async () => {
  const other = generateKeyPairSync("ed25519").privateKey;
  const bytes = Buffer.from("#!/bin/sh\nexit 0\n");
  await app.platform.control("files", { "zuv-0.2.0": bytes.toString("base64") });
  // The key id is ours, the signature another key's: the check proper catches it after the download.
  await app.platform.control("update", {
    default: {
      version: "0.2.0",
      url: `${app.platform.url}/releases/zuv/files/zuv-0.2.0`,
      signature: signatureOf(bytes, other),
    },
  });
  const before = readFileSync(program);
  await checkForUpdates();
  await app.page.getByRole("button", { name: "Update available" }).click();
  await app.page.getByRole("menuitem", { name: "Install Zuv 0.2.0" }).click();
  await expect
    .poll(
      () =>
        app.page
          .getByText("Couldn't install the update: the update's signature does not match its trusted comment")
          .count(),
      { timeout: 15_000 },
    )
    .toBeGreaterThan(0);
  expect(readFileSync(program).equals(before)).toBe(true);
  expect(readdirSync(dirname(program))).toEqual(["zuv_test_updater"]);
});

test("a signed update is offered, installed in place of the program and started", async () => {
  // The new "program" records that it was started, and with which arguments.
  const bytes = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${restarted}'\n`);
  await app.platform.control("files", { "zuv-0.2.0": bytes.toString("base64") });
  await app.platform.control("update", {
    default: {
      version: "0.2.0",
      notes: "Faster export",
      url: `${app.platform.url}/releases/zuv/files/zuv-0.2.0`,
      signature: signatureOf(bytes),
    },
  });
  await checkForUpdates();
  await app.page.getByRole("button", { name: "Update available" }).click();
  await app.page.getByRole("menuitem", { name: "Install Zuv 0.2.0" }).click();
  await expect.poll(() => existsSync(restarted), { timeout: 30_000 }).toBe(true);
  expect(readFileSync(program).equals(bytes)).toBe(true);
  expect(readFileSync(restarted, "utf8").split("\n")).toContain("--headless");
  expect(readdirSync(dirname(program))).toEqual(["zuv_test_updater"]);
});
