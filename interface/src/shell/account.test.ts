import { beforeEach, describe, expect, test, vi } from "vitest";

const answers = new Map<string, () => unknown>();
const calls: string[] = [];
vi.mock("@/foundations/ipc", () => ({
  isDesktop: true,
  InvokeError: class extends Error {},
  Channel: class {},
  invokeRaw: vi.fn(),
  listen: () => () => {},
  invoke: vi.fn(async (cmd: string) => {
    calls.push(cmd);
    const a = answers.get(cmd);
    return a ? a() : null;
  }),
}));

const toastError = vi.fn();
vi.mock("@/foundations/toast", () => ({ toast: { error: (t: string) => toastError(t), success: vi.fn() } }));

const { useAccountStore, shownTextMax } = await import("./account");

const ada = { id: "u1", name: "Ada", email: "a@example.test", image: null };
const reset = () => useAccountStore.setState({ status: "unknown", account: null });

beforeEach(() => {
  answers.clear();
  calls.length = 0;
  toastError.mockReset();
  reset();
});

describe("the account store", () => {
  test("the saved session, then the platform's refusal of it", async () => {
    answers.set("auth_saved", () => ({ signedIn: true, account: ada, message: null }));
    answers.set("auth_status", () => ({ signedIn: false, account: null, message: "Session expired" }));
    await useAccountStore.getState().load();
    expect(calls).toEqual(["auth_saved", "auth_status"]);
    expect(useAccountStore.getState()).toMatchObject({ status: "signedOut", account: null });
    // Said once, as a toast; nothing is kept to show in the title bar.
    expect(toastError.mock.calls).toEqual([["Session expired"]]);
  });
  test("signed out at start-up: no status check", async () => {
    answers.set("auth_saved", () => ({ signedIn: false, account: null, message: null }));
    await useAccountStore.getState().load();
    expect(calls).toEqual(["auth_saved"]);
    expect(useAccountStore.getState().status).toBe("signedOut");
  });
  test("sign-in: pending, then the account; a cancel shows nothing; a long refusal is capped", async () => {
    let finish: (v: unknown) => void = () => {};
    answers.set("auth_sign_in", () => new Promise((r) => (finish = r)));
    const p = useAccountStore.getState().signIn();
    expect(useAccountStore.getState().status).toBe("pending");
    finish({ signedIn: true, account: ada, message: null });
    await p;
    expect(useAccountStore.getState()).toMatchObject({ status: "signedIn", account: ada });

    answers.set("auth_sign_in", () => Promise.reject(new Error("Cancelled")));
    await useAccountStore.getState().signIn();
    expect(useAccountStore.getState()).toMatchObject({ status: "signedOut" });
    expect(toastError).not.toHaveBeenCalled();

    answers.set("auth_sign_in", () =>
      Promise.reject(new Error("Couldn't open your browser: xdg-open ended with exit code 3")),
    );
    await useAccountStore.getState().signIn();
    expect(toastError.mock.calls).toEqual([["Couldn't open your browser: xdg-open ended with exit code 3"]]);
    answers.set("auth_sign_in", () => Promise.reject(new Error("x".repeat(5000))));
    await useAccountStore.getState().signIn();
    expect(Array.from(toastError.mock.calls[1]![0] as string).length).toBe(shownTextMax + 1);

    answers.set("auth_sign_out", () => null);
    useAccountStore.setState({ status: "signedIn", account: ada });
    await useAccountStore.getState().signOut();
    expect(useAccountStore.getState()).toMatchObject({ status: "signedOut", account: null });
  });
});

test("a cancel is repeated until the pending sign-in ends", async () => {
  vi.useFakeTimers();
  let finish: (e: Error) => void = () => {};
  answers.set("auth_sign_in", () => new Promise((_, reject) => (finish = reject)));
  const p = useAccountStore.getState().signIn();
  useAccountStore.getState().cancel();
  await vi.advanceTimersByTimeAsync(1200);
  expect(calls.filter((c) => c === "auth_cancel")).toHaveLength(3);
  finish(new Error("Cancelled"));
  await p;
  expect(useAccountStore.getState().status).toBe("signedOut");
  // A new attempt at once is not cancelled by the earlier request.
  answers.set("auth_sign_in", () => new Promise(() => {}));
  void useAccountStore.getState().signIn();
  await vi.advanceTimersByTimeAsync(2000);
  expect(calls.filter((c) => c === "auth_cancel")).toHaveLength(3);
  expect(useAccountStore.getState().status).toBe("pending");
  vi.useRealTimers();
});
