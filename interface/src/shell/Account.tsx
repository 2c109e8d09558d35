// The account in the title bar, in Preferences and on the Director's cards: the signed-in name and
// picture, Sign in, a pending sign-in that can be cancelled, Sign out.
import { useEffect, useState } from "react";
import { UserRound } from "lucide-react";
import {
  type Account,
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  Field,
  FieldLabel,
} from "@/foundations";
import { useAccountStore } from "./account";

function Picture({ account, size }: { account: Account; size: number }) {
  const [broken, setBroken] = useState(false);
  const style = { width: size, height: size };
  if (!account.image || broken)
    return (
      <span
        aria-hidden
        style={style}
        className="flex items-center justify-center rounded-full bg-zinc-700 text-[10px] text-zinc-200"
      >
        {Array.from(account.name.trim())[0]?.toUpperCase() ?? <UserRound className="h-3 w-3" />}
      </span>
    );
  return (
    <img
      alt=""
      src={account.image}
      style={style}
      className="rounded-full object-cover"
      referrerPolicy="no-referrer"
      onError={() => setBroken(true)}
    />
  );
}

/** The title bar's account button; it also reads the saved session once at start-up. */
export function AccountButton() {
  const { status, account, signIn, cancel, signOut } = useAccountStore();
  useEffect(() => {
    if (useAccountStore.getState().status === "unknown") void useAccountStore.getState().load();
  }, []);
  if (status === "unknown") return null;
  if (status === "pending")
    return (
      <div className="mr-2 flex items-center gap-2 text-xs text-zinc-400" role="status" data-testid="account-pending">
        <span>Signing in — continue in your browser…</span>
        <button type="button" className="rounded px-2 py-1 text-zinc-200 hover:bg-zinc-800" onClick={cancel}>
          Cancel
        </button>
      </div>
    );
  if (status === "signedOut" || !account)
    return (
      <div className="mr-2 flex items-center gap-2 text-xs">
        <button
          type="button"
          className="rounded px-2 py-1 text-zinc-200 hover:bg-zinc-800"
          onClick={() => void signIn()}
        >
          Sign in
        </button>
      </div>
    );
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        className="mr-2 flex items-center gap-2 rounded px-2 py-1 text-xs text-zinc-200 outline-none hover:bg-zinc-800 data-[state=open]:bg-zinc-800"
        data-testid="account-button"
        aria-label={`Account: ${account.name}`}
      >
        <Picture account={account} size={18} />
        <span className="max-w-40 truncate">{account.name}</span>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <div className="px-2 py-1.5 text-xs text-zinc-400">{account.email}</div>
        <DropdownMenuItem onSelect={() => void signOut()}>Sign out</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** The account section of Preferences. */
export function AccountPreferences() {
  const { status, account, signIn, cancel, signOut } = useAccountStore();
  return (
    <Field>
      <FieldLabel>Account</FieldLabel>
      <div className="flex items-center gap-3" data-testid="account-preferences">
        {status === "signedIn" && account ? (
          <>
            <Picture account={account} size={28} />
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm">{account.name}</div>
              <div className="truncate text-xs text-zinc-400">{account.email}</div>
            </div>
            <Button variant="outline" size="sm" onClick={() => void signOut()}>
              Sign out
            </Button>
          </>
        ) : status === "pending" ? (
          <>
            <span className="flex-1 text-sm text-zinc-400">Continue in your browser…</span>
            <Button variant="ghost" size="sm" onClick={cancel}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            <span className="min-w-0 flex-1 text-sm text-zinc-400">
              Sign in to use AI features and keep your recent projects.
            </span>
            <Button size="sm" onClick={() => void signIn()} disabled={status === "unknown"}>
              Sign in
            </Button>
          </>
        )}
      </div>
    </Field>
  );
}

/**
 * Sign in where a refusal asked for it (the Director's card that says "Sign in to use AI features."):
 * the button while signed out, the pending sign-in with Cancel, and once signed in a word to ask again.
 */
export function SignInPrompt() {
  const { status, signIn, cancel } = useAccountStore();
  if (status === "signedIn") return <p className="text-xs text-emerald-400">Signed in. Ask again.</p>;
  if (status === "pending")
    return (
      <div className="flex flex-wrap items-center gap-2 text-xs text-zinc-400" role="status">
        <span>Continue in your browser…</span>
        <Button variant="ghost" size="sm" onClick={cancel}>
          Cancel
        </Button>
      </div>
    );
  return (
    <Button size="sm" className="self-start" onClick={() => void signIn()} disabled={status === "unknown"}>
      Sign in
    </Button>
  );
}
