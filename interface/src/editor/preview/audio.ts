// The preview's sound path: every sounding media element goes through a gain node of one shared audio
// context, so that a clip's gain above 0 dB is heard louder (an element's own volume stops at 1).
type AudioCtor = new () => AudioContext;

let shared: AudioContext | null | undefined;

/** The preview's audio context, made on first use; null where the page has none. */
export function audioContext(): AudioContext | null {
  if (shared === undefined) {
    const Ctor = (globalThis as { AudioContext?: AudioCtor }).AudioContext;
    try {
      shared = Ctor ? new Ctor() : null;
    } catch {
      shared = null;
    }
  }
  return shared;
}

/** Starts the context from a user's gesture: one made before any gesture stays suspended until then. */
export function resumeAudio(): void {
  const ctx = audioContext();
  if (ctx && ctx.state === "suspended") void ctx.resume().catch(() => {});
}

/** Where an element's loudness is set: its gain node, or its own volume when there is no audio context. */
export type GainRoute = { set: (gain: number) => void; dispose: () => void };

const linear = (g: number) => (Number.isFinite(g) && g > 0 ? g : 0);

type Nodes = { source: MediaElementAudioSourceNode; node: GainNode };
// An element can feed only one source node in its life: a route made again for it (an effect run twice)
// takes the nodes it already has.
const nodesOf = new WeakMap<HTMLMediaElement, Nodes>();

export function routeGain(
  el: HTMLMediaElement,
  ctx: Pick<AudioContext, "createMediaElementSource" | "createGain" | "destination"> | null = audioContext(),
): GainRoute {
  if (ctx) {
    try {
      let nodes = nodesOf.get(el);
      if (!nodes) {
        nodes = { source: ctx.createMediaElementSource(el), node: ctx.createGain() };
        nodesOf.set(el, nodes);
      }
      const { source, node } = nodes;
      source.connect(node);
      node.connect(ctx.destination);
      el.volume = 1;
      return {
        set: (g) => void (node.gain.value = linear(g)),
        dispose: () => {
          source.disconnect();
          node.disconnect();
        },
      };
    } catch {
      // Without its nodes the element plays at its own volume.
    }
  }
  return { set: (g) => void (el.volume = Math.min(1, linear(g))), dispose: () => {} };
}
