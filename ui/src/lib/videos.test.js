import { describe, expect, it } from "vitest";
import { formatDuration, queueStatusMap, uniqueVideos, videoKindOf } from "./videos.js";

describe("formatDuration", () => {
  it.each([
    [null, null],
    [undefined, null],
    [0, null],
    [-5, null],
    [NaN, null],
    [Infinity, null],
    ["60", null],
    [0.4, "0:00"],
    [59, "0:59"],
    [59.5, "1:00"],
    [720, "12:00"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [360000, "100:00:00"],
  ])("%s gives %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("video lists", () => {
  it("files only livestreams under the second tab", () => {
    expect(
      [{ video_kind: "livestream" }, { video_kind: "upload" }, { video_kind: null }, {}].map(
        videoKindOf,
      ),
    ).toEqual(["livestream", "upload", "upload", "upload"]);
  });

  it("keeps the first of repeated ids and the later queue status of one id", () => {
    const a = { id: "a", title: "1" };
    expect(uniqueVideos([a, { id: "b" }, { id: "a", title: "2" }]).map((v) => v.title)).toEqual([
      "1",
      undefined,
    ]);
    const map = queueStatusMap([
      { video_id: "a", status: "Failed" },
      { video_id: "b" },
      { status: "Queued" },
      { video_id: "a", status: "Queued" },
    ]);
    expect([...map]).toEqual([["a", "Queued"]]);
    expect(queueStatusMap({ not: "a list" }).size).toBe(0);
  });
});
