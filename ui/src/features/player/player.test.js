import { describe, expect, it } from "vitest";
import { mediaErrorText, mimeTypeForPath, toEmbedUrl } from "./player.js";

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
