import { describe, expect, test } from "vitest";
import { render } from "@testing-library/react";
import { cn } from "./cn";
import { IconButton, Select, SelectTrigger, SelectValue } from ".";

describe("class names", () => {
  test.each([
    // [component's classes, caller's classes, result]
    ["flex h-9 w-full rounded-md", "w-48", "flex h-9 rounded-md w-48"],
    ["h-8 w-8 rounded-md", "h-9 w-11 rounded-none", "h-9 w-11 rounded-none"],
    ["text-sm text-zinc-100", "text-xs", "text-zinc-100 text-xs"],
    ["bg-zinc-900 hover:bg-zinc-800", "hover:bg-red-600", "bg-zinc-900 hover:bg-red-600"],
    ["px-3 border", "py-1", "px-3 border py-1"],
  ])("%s with %s", (own, caller, expected) => {
    expect(cn(own, caller)).toBe(expected);
  });

  test("a component's width gives way to the caller's", () => {
    const { getByRole } = render(
      <div>
        <Select value="a">
          <SelectTrigger className="w-48" aria-label="Pick">
            <SelectValue />
          </SelectTrigger>
        </Select>
        <IconButton label="Close" className="h-9 w-11 rounded-none">
          x
        </IconButton>
      </div>,
    );
    expect(getByRole("combobox", { name: "Pick" }).className.split(" ")).not.toContain("w-full");
    expect(getByRole("button", { name: "Close" }).className.split(" ")).not.toContain("rounded-md");
  });
});
