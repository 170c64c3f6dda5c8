import { describe, expect, it } from "vitest";
import { qualityOptions } from "./quality.js";

describe("quality options from a format list", () => {
  const video = (height, vcodec = "avc1") => ({ vcodec, height });
  const heights = (formats) => qualityOptions({ formats }).map((o) => o.height);

  it.each([
    ["best 1080", [video(1080), video(720), video(144)], [1080, 720, 480, 360]],
    ["best 2160 or more", [video(4320)], [2160, 1440, 1080, 720, 480, 360]],
    ["best 1000", [video(1000)], [720, 480, 360]],
    ["best 300", [video(300)], []],
    [
      "audio-only, codec-less and height-less formats ignored",
      [video(2160, "none"), { height: 1440 }, video(null), video(0), video("1080"), video(480)],
      [480, 360],
    ],
    ["no format with video", [video(720, "none")], []],
  ])("%s", (_, formats, expected) => {
    expect(heights(formats)).toEqual(expected);
  });

  it("builds each option with its merged format selector", () => {
    expect(qualityOptions({ formats: [video(720)] })[0]).toEqual({
      format_id: "bestvideo[height<=720]+bestaudio/best[height<=720]",
      ext: "mp4",
      width: null,
      height: 720,
      filesize: null,
      format_note: "Video + audio (merged)",
      vcodec: "merge",
      acodec: "merge",
    });
    expect(qualityOptions({ title: "no formats" })).toEqual([]);
    expect(qualityOptions(null)).toEqual([]);
  });
});
