// A press heard as a mouse event alone gets its pointer-down; a whole press, a chord or a cancelled one do not.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { repairPointerDowns } from "./pointer";

describe("repairPointerDowns", () => {
  let uninstall = () => {};
  let el: HTMLElement;
  let downs: Array<{ button: number; x: number; shift: boolean }>;
  let mouseDowns: number;
  beforeEach(() => {
    uninstall = repairPointerDowns();
    el = document.createElement("div");
    document.body.appendChild(el);
    downs = [];
    mouseDowns = 0;
    el.addEventListener("pointerdown", (e) => downs.push({ button: e.button, x: e.clientX, shift: e.shiftKey }));
    el.addEventListener("mousedown", () => mouseDowns++);
  });
  afterEach(() => {
    uninstall();
    el.remove();
  });
  const mouse = (type: string, init: MouseEventInit = {}) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, ...init }));
  const pointer = (type: string) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1 }));

  test("a mousedown without a pointerdown before it gets one, at its place and with its keys", () => {
    mouse("mousedown", { clientX: 40, shiftKey: true });
    expect(downs).toEqual([{ button: 0, x: 40, shift: true }]);
    expect(mouseDowns).toBe(1);
  });

  // How many pointerdowns the element hears for each press: its own, plus one made where it had none.
  test.each([
    ["a whole press", () => (pointer("pointerdown"), mouse("mousedown")), 1],
    ["a second button held with the first", () => mouse("mousedown", { button: 2, buttons: 3 }), 0],
    [
      "a press with none after a cancelled one",
      () => (pointer("pointerdown"), pointer("pointerup"), mouse("mousedown")),
      2,
    ],
  ])("%s", (_, press, heard) => {
    press();
    expect(downs).toHaveLength(heard);
  });

  test("cancelling the made pointerdown cancels the mousedown", () => {
    el.addEventListener("pointerdown", (e) => e.preventDefault());
    expect(mouse("mousedown")).toBe(false);
    expect(mouseDowns).toBe(0);
  });
});
