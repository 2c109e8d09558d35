import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { type ProjectDocument, usePlaybackStore, useProjectStore } from "@/foundations";
import { clip, fixtureDoc, track } from "@/foundations/testing";
import { audioContext, routeGain } from "./audio";
import { Preview, togglePlayback } from "./Preview";

// An audio context as the page sees it, recording which element feeds which gain node. Like the real one,
// it refuses a second source node for the same element.
class FakeContext {
  state: AudioContextState = "suspended";
  destination = {};
  routes: Array<{ el: HTMLMediaElement; gain: { value: number }; connected: boolean }> = [];
  createMediaElementSource(el: HTMLMediaElement) {
    if (this.routes.some((r) => r.el === el)) throw new DOMException("already connected", "InvalidStateError");
    const route = { el, gain: { value: 1 }, connected: true };
    this.routes.push(route);
    return { connect: () => void (route.connected = true), disconnect: () => void (route.connected = false) };
  }
  createGain() {
    const route = this.routes.at(-1)!;
    return { gain: route.gain, connect: (n: unknown) => n, disconnect: () => {} };
  }
  resume() {
    this.state = "running";
    return Promise.resolve();
  }
}

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

beforeAll(() => {
  (globalThis as { AudioContext?: unknown }).AudioContext = FakeContext;
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
});
afterEach(() => {
  cleanup();
  usePlaybackStore.getState().pause();
});

// The interview on V1 (its own sound, 0 dB) and the music on A1 with a gain chosen per case.
function docWith(music: Partial<Parameters<typeof clip>[4]>): ProjectDocument {
  const doc = fixtureDoc();
  track(doc, "t_a1").clips = [clip("c_mus", 0, 5_000_000, 0, { assetId: "a_aud", ...music })];
  return doc;
}

function show(doc: ProjectDocument, atUs: number) {
  useProjectStore.getState().load({ dir: "/p/Trip", name: "Trip" }, doc, 1);
  usePlaybackStore.getState().seek(atUs);
  render(<Preview />);
  const ctx = audioContext() as unknown as FakeContext;
  const gainOf = (src: string) => ctx.routes.find((r) => r.connected && r.el.getAttribute("src") === src);
  return { ctx, music: gainOf("/asset/%2Fmedia%2FMusic.mp3"), interview: gainOf("/asset/%2Fmedia%2FInterview.mp4") };
}

describe("the preview's gain", () => {
  test.each([
    ["+12 dB is heard four times as loud", { gainDb: 12 }, 1_000_000, 3.981],
    ["+6 dB doubles it", { gainDb: 6 }, 1_000_000, 1.995],
    ["-6 dB halves it", { gainDb: -6 }, 1_000_000, 0.501],
    ["a fade-in halfway through takes half of +6 dB", { gainDb: 6, fadeInUs: 2_000_000 }, 1_000_000, 0.998],
  ])("%s", (_, music, at, want) => {
    const { music: m, interview } = show(docWith(music), at);
    expect(m?.gain.value).toBeCloseTo(want, 3);
    expect(m?.el.volume).toBe(1);
    expect(interview?.gain.value).toBe(1);
  });

  test("a muted clip has no element and no gain node", () => {
    const { music, interview } = show(docWith({ gainDb: 6, muted: true }), 1_000_000);
    expect(music).toBeUndefined();
    expect(interview?.gain.value).toBe(1);
  });

  test("the gain follows a change of the clip", () => {
    const { ctx } = show(docWith({ gainDb: 0 }), 1_000_000);
    act(() => {
      useProjectStore
        .getState()
        .dispatch([{ type: "clip.update", clipId: "c_mus", patch: { gainDb: 12 } }], { label: "Change gain" });
    });
    const music = ctx.routes.find((r) => r.connected && r.el.getAttribute("src") === "/asset/%2Fmedia%2FMusic.mp3");
    expect(music?.gain.value).toBeCloseTo(3.981, 3);
  });

  test("starting playback starts the audio context", () => {
    const { ctx } = show(docWith({}), 1_000_000);
    expect(ctx.state).toBe("suspended");
    act(() => togglePlayback());
    expect(ctx.state).toBe("running");
  });
});

test("an element routed twice (an effect run again) keeps its one source node", () => {
  const ctx = new FakeContext();
  const el = document.createElement("audio");
  routeGain(el, ctx as unknown as AudioContext).dispose();
  routeGain(el, ctx as unknown as AudioContext).set(2);
  expect(ctx.routes).toHaveLength(1);
  expect(ctx.routes[0]).toMatchObject({ connected: true, gain: { value: 2 } });
});

describe("without an audio context", () => {
  test.each([
    [2, 1],
    [0.5, 0.5],
    [-1, 0],
    [Number.NaN, 0],
  ])("a gain of %d sets the element's volume to %d", (gain, volume) => {
    const el = document.createElement("audio");
    routeGain(el, null).set(gain);
    expect(el.volume).toBe(volume);
  });
});
