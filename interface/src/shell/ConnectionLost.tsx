// When the page's connection to the backend closes, nothing more can be saved: a notice says so, and every
// edit is refused from then on. The edits not yet saved stay in the page's storage (foundations/recovery),
// where the next opening of the project after a restart finds them. After File ▸ Quit the connection closes
// because the backend has ended as asked (in a browser the page stays): the page says that instead.
import { useEffect } from "react";
import { create } from "zustand";
import { isDesktop, onConnectionLost, refuseEdits } from "@/foundations";

export const editsRefusedText = "Zuv's backend has stopped, so edits can't be made or saved. Start Zuv again to go on.";

const useConnection = create<{ lost: boolean; quitting: boolean }>()(() => ({ lost: false, quitting: false }));

/** File ▸ Quit was chosen: the connection closing next is the backend ending as asked. */
export function markQuitting(): void {
  useConnection.setState({ quitting: true });
}

/** Watches the connection while mounted. */
export function useConnectionWatch(): void {
  useEffect(() => {
    if (!isDesktop) return;
    return onConnectionLost(() => {
      refuseEdits(editsRefusedText);
      useConnection.setState({ lost: true });
    });
  }, []);
}

export function ConnectionLost() {
  const lost = useConnection((s) => s.lost);
  const quitting = useConnection((s) => s.quitting);
  if (!lost) return null;
  if (quitting)
    return (
      <div
        role="status"
        data-testid="quit-notice"
        className="fixed inset-0 z-[80] flex flex-col items-center justify-center gap-2 bg-[#0b0b0c] text-center"
      >
        <p className="text-lg text-zinc-100">Zuv has quit.</p>
        <p className="text-sm text-zinc-400">Everything was saved before it ended. You can close this page.</p>
      </div>
    );
  return (
    <div
      role="alert"
      data-testid="connection-lost"
      className="fixed inset-x-0 top-9 z-[70] border-b border-red-800 bg-red-950 px-4 py-2 text-center text-sm text-red-100"
    >
      The connection to Zuv's backend was lost. Edits are no longer taken; the ones not saved yet are kept on this
      computer and come back when you open the project after starting Zuv again.
    </div>
  );
}
