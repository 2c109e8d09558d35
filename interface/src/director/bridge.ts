// What the shell's project lifecycle and actions ask of the Director's store. The store (with its model loop,
// its tools and the motion templates they use) comes with the editor, not with the start screen: it tells this
// module when it is there (directorStoreArrived, wherever it was imported from), and until then the first
// call here loads it and calls are kept and made in their order once it has come. Nothing else can have
// changed the store before then, since everything that reads it imports it.
import type { ChatSummary } from "@/foundations";
import type { DirectorNotes } from "./notes";

type DirectorState = ReturnType<(typeof import("./store"))["useDirectorStore"]["getState"]>;

let state: (() => DirectorState) | null = null;
let queue: Promise<unknown> = Promise.resolve();
let waiting = 0;

/** Called by the Director's store as it is evaluated. */
export function directorStoreArrived(get: () => DirectorState): void {
  state = get;
}

function withStore<R>(f: (s: DirectorState) => R): R | Promise<Awaited<R>> {
  if (state && waiting === 0) return f(state());
  waiting += 1;
  const run = queue.then(async () => {
    if (!state) {
      const m = await import("./store");
      state ??= () => m.useDirectorStore.getState();
    }
    return f(state());
  });
  const done = run.finally(() => (waiting -= 1));
  queue = done.catch(() => {});
  return done as Promise<Awaited<R>>;
}

export const directorStore = {
  setNotes: (notes: DirectorNotes | null) => void withStore((s) => s.setNotes(notes)),
  setChats: (chats: ChatSummary[]) => void withStore((s) => s.setChats(chats)),
  newChat: async () => {
    await withStore((s) => s.newChat());
  },
  loadNotes: async () => {
    await withStore((s) => s.loadNotes());
  },
  loadChats: async () => {
    await withStore((s) => s.loadChats());
  },
  focusInput: () => void withStore((s) => s.focusInput()),
  /** Before the open project changes or closes: stops a working run and saves the chat into the project it belongs to. */
  leaveProject: async () => {
    await withStore((s) => s.leaveProject());
  },
};
