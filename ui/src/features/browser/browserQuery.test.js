import { describe, expect, it } from "vitest";
import { displayText, resolveSubmit, searchCount } from "./browserQuery.js";

describe("browser queries", () => {
  it.each([
    ["cats", 20, "ytsearch20:cats", 20],
    ["  cats  ", 10, "ytsearch10:cats", 10],
    ["https://example.com/x", 10, "https://example.com/x", 10],
    ["http://example.com/x", 10, "http://example.com/x", 10],
    ["www.youtube.com/@chan", 10, "https://www.youtube.com/@chan", 10],
    ["youtu.be/abc", 10, "https://youtu.be/abc", 10],
    ["ytsearch:cats", 20, "ytsearch20:cats", 20],
    ["ytsearch50:cats", 10, "ytsearch50:cats", 50],
    ["ytsearch30:a:b", 10, "ytsearch30:a:b", 30],
    ["ytsearchdate", 10, "ytsearchdate", 10],
  ])("%j with %i selected goes to %s", (text, count, query, newCount) => {
    expect(resolveSubmit(text, count)).toEqual({ query, count: newCount });
  });

  it("ignores an empty field and shows searches by their words", () => {
    expect(resolveSubmit("   ", 10)).toBeNull();
    expect(displayText("ytsearch20:cats and dogs")).toBe("cats and dogs");
    expect(displayText("ytsearchdate")).toBe("");
    expect(displayText("https://x/y")).toBe("https://x/y");
    expect(searchCount("ytsearch50:dogs")).toBe(50);
    expect(searchCount("ytsearch:dogs")).toBeNull();
    expect(searchCount("https://x/?q=ytsearch5:")).toBeNull();
  });
});
