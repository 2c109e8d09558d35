// The signed-in account: read from the saved session at start-up, checked with the platform, signed in
// through the browser and signed out. The recent-projects list belongs to the account, so whoever shows it
// reloads when `accountId` changes. A failure (the platform's refusal, a sign-in that could not finish) is
// said once, in a toast: a line kept in the title bar was cut off there and outlived the project.
import { create } from "zustand";
import { api, isDesktop, type Account, errorText, toast } from "@/foundations";

/** A text from the platform as it is shown: at most this many characters. */
export const shownTextMax = 300;

export function shownText(text: string): string {
  const chars = Array.from(text);
  return chars.length <= shownTextMax ? text : `${chars.slice(0, shownTextMax).join("")}…`;
}

type AccountState = {
  /** "unknown" until the saved session has been read. */
  status: "unknown" | "signedOut" | "signedIn" | "pending";
  account: Account | null;
  /** Counts sign-in attempts, so that a cancel reaches only the attempt it was meant for. */
  attempt: number;
  load: () => Promise<void>;
  signIn: () => Promise<void>;
  cancel: () => void;
  signOut: () => Promise<void>;
};

/** The state once an attempt has ended; its failure, if any, is shown as a toast. */
function settled(account: Account | null, failure: string | null = null) {
  if (failure !== null) toast.error(shownText(failure));
  return { status: account ? ("signedIn" as const) : ("signedOut" as const), account };
}

export const useAccountStore = create<AccountState>()((set, get) => ({
  status: "unknown",
  account: null,
  attempt: 0,
  load: async () => {
    if (!isDesktop) return set(settled(null));
    try {
      const saved = await api.authSaved();
      if (get().status === "pending") return;
      set(settled(saved.account));
      if (!saved.signedIn) return;
      // The platform may have ended the session meanwhile; unreachable, the saved account stays.
      const checked = await api.authStatus();
      if (get().status !== "pending") set(settled(checked.account, checked.message));
    } catch {
      if (get().status === "unknown") set(settled(null));
    }
  },
  signIn: async () => {
    if (get().status === "pending") return;
    set({ status: "pending", attempt: get().attempt + 1 });
    try {
      const s = await api.authSignIn();
      set(settled(s.account));
    } catch (e) {
      const text = errorText(e);
      set(settled(null, text === "Cancelled" ? null : text));
    }
  },
  cancel: () => {
    // A cancel that reaches the backend while it is still opening the browser does not count there, so it
    // is repeated until the sign-in has ended.
    const attempt = get().attempt;
    const again = () => {
      if (get().status !== "pending" || get().attempt !== attempt) return;
      api.authCancel().catch(() => undefined);
      setTimeout(again, 500);
    };
    again();
  },
  signOut: async () => {
    await api.authSignOut().catch(() => undefined);
    set(settled(null));
  },
}));

/** The account's id, or null when signed out: what the recent-projects list depends on. */
export function useAccountId(): string | null {
  return useAccountStore((s) => s.account?.id ?? null);
}
