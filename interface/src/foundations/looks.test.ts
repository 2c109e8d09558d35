import { expect, test } from "vitest";
import { lookIds } from "./schema";
import { lookFilter } from "./looks";

test.each([
  ["punchy", "eq=contrast=1.15:saturation=1.25:brightness=0.000"],
  ["vivid", "eq=contrast=1.05:saturation=1.45:brightness=0.010"],
  ["film", "eq=contrast=1.1:saturation=0.85:brightness=-0.010,colorbalance=rs=0.030:rm=0.030:bs=-0.030:bm=-0.030"],
  ["warm", "eq=contrast=1.03:saturation=1.1:brightness=0.010,colorbalance=rs=0.060:rm=0.060:bs=-0.060:bm=-0.060"],
  ["cool", "eq=contrast=1.05:saturation=1:brightness=0.000,colorbalance=rs=-0.060:rm=-0.060:bs=0.060:bm=0.060"],
  ["mono", "eq=contrast=1.12:saturation=0:brightness=0.000"],
  ["fade", "eq=contrast=0.85:saturation=0.9:brightness=0.030,colorbalance=rs=0.012:rm=0.012:bs=-0.012:bm=-0.012"],
] as const)("the %s look's filter", (look, filter) => {
  expect(lookFilter(look)).toBe(filter);
});

test("every look of the schema has a filter", () => {
  for (const id of lookIds) expect(lookFilter(id)).toMatch(/^eq=/);
});
