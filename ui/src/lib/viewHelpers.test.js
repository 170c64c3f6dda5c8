import { describe, expect, it } from "vitest";
import { formatDuration, queueStatusMap, uniqueVideos, videoKindOf } from "./videos.js";
import { qualityOptions } from "./quality.js";
import { mediaErrorText, mimeTypeForPath, toEmbedUrl } from "./player.js";
import { displayText, resolveSubmit, searchCount } from "./browserQuery.js";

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

describe("player sources", () => {
  it.each([
    [
      "https://www.youtube.com/watch?v=abc_D-1&t=5",
      "https://www.youtube.com/embed/abc_D-1?autoplay=1",
    ],
    ["https://youtu.be/abc123?si=x", "https://www.youtube.com/embed/abc123?autoplay=1"],
    [
      "https://www.youtube.com/embed/abc123?start=9&mute=1",
      "https://www.youtube.com/embed/abc123?autoplay=1",
    ],
    ["https://m.youtube.com/watch?v=xyz", "https://www.youtube.com/embed/xyz?autoplay=1"],
    ["https://www.youtube.com/@chan/videos", null],
    ["https://www.youtube.com/shorts/abc", null],
    ["https://www.youtube.com/watch", null],
    ["https://youtu.be/", null],
    ["not a url", null],
    ["https://example.com/watch?v=abc", null],
    // Only a plain id may reach the embed address.
    ["https://www.youtube.com/watch?v=abc/../../logout", null],
    ["https://www.youtube.com/watch?v=abc?x=1%26y", null],
    ["https://www.youtube.com/embed/abc/def", null],
    ["https://youtu.be/abc%2F..%2Fx", null],
  ])("%s embeds as %s", (url, embed) => {
    expect(toEmbedUrl(url)).toBe(embed);
  });

  it.each([
    ["/d/a.mp4", "video/mp4"],
    ["/d/A.MP4", "video/mp4"],
    ["/d/a.webm", "video/webm"],
    ["/d/a.m4v", "video/x-m4v"],
    ["/d/a.mov", "video/quicktime"],
    ["/d/a.avi", "video/x-msvideo"],
    ["/d/a.mp3", "audio/mpeg"],
    ["/d/a.m4a", "audio/mp4"],
    ["/d/a.wav", "audio/wav"],
    ["/d/a.ogg", "audio/ogg"],
    ["/d/a.mkv", "video/mp4"],
    ["/d/noext", "video/mp4"],
  ])("%s has type %s", (path, type) => {
    expect(mimeTypeForPath(path)).toBe(type);
  });

  it.each([
    [null, "Video failed to load. The file may be corrupted or in an unsupported format."],
    [{ code: 1 }, "Video loading was aborted"],
    [{ code: 2 }, "Network error while loading video"],
    [{ code: 3 }, "Video codec not supported or file corrupted"],
    [{ code: 4 }, "Video format not supported by browser"],
    [{ code: 9, message: "odd" }, "Video error: odd"],
    [{ code: 9, message: "" }, "Video error: Unknown error"],
  ])("media error %j reads %s", (error, text) => {
    expect(mediaErrorText(error)).toBe(text);
  });
});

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
