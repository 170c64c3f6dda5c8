import { describe, expect, it } from "vitest";
import { readDownloads } from "./useDownloadState.js";
import { installFakeHost } from "../../test/fakeHost.js";

const video = (id) => ({ id, title: id, link: id });

describe("download-state round", () => {
  it("asks about the cards near the screen first and shows them before the round ends", async () => {
    const h = installFakeHost({
      is_video_downloaded: ({ videoId }) => ["b", "e"].includes(videoId),
      get_download_path: ({ videoId }) => `/d/${videoId}.mp4`,
    });
    const current = { set: new Set(["a", "d"]), map: new Map([["a", "/d/a.mp4"]]) };
    const partial = [];
    const result = await readDownloads(["a", "b", "c", "d", "e", "b"].map(video), {
      screen: () => ({ near: ["d", "gone", "b"], scrolling: false }),
      current,
      onNear: (state) => partial.push(state),
    });
    expect(h.callsOf("is_video_downloaded").map((a) => a.videoId)).toEqual([
      "d",
      "b",
      "a",
      "c",
      "e",
    ]);
    // The near cards' answers over the state shown so far; the rest is left as it was.
    expect(partial).toEqual([
      {
        set: new Set(["a", "b"]),
        map: new Map([
          ["a", "/d/a.mp4"],
          ["b", "/d/b.mp4"],
        ]),
      },
    ]);
    expect(current.set).toEqual(new Set(["a", "d"]));
    // The end of the round replaces the state whole, in list order.
    expect(result).toEqual({
      set: new Set(["b", "e"]),
      map: new Map([
        ["b", "/d/b.mp4"],
        ["e", "/d/e.mp4"],
      ]),
    });
  });

  it("asks about the rest of a long list a batch per frame, none while the view scrolls", async () => {
    let frame = 0;
    let ticking = requestAnimationFrame(function tick() {
      frame++;
      ticking = requestAnimationFrame(tick);
    });
    const askedIn = [];
    installFakeHost({
      is_video_downloaded: ({ videoId }) => {
        askedIn.push(frame);
        return videoId === "v39";
      },
    });
    const videos = Array.from({ length: 40 }, (_, i) => video(`v${i}`));
    const screen = { near: ["v0"], scrolling: true };
    const round = readDownloads(videos, { screen: () => screen });
    await new Promise((r) => setTimeout(r, 300));
    expect(askedIn).toHaveLength(1);

    screen.scrolling = false;
    const result = await round;
    cancelAnimationFrame(ticking);
    // The 39 others: 16, 16 and 7, each batch in a frame of its own.
    const perFrame = new Map();
    for (const f of askedIn.slice(1)) perFrame.set(f, (perFrame.get(f) || 0) + 1);
    expect([...perFrame.values()]).toEqual([16, 16, 7]);
    expect(result.set).toEqual(new Set(["v39"]));
  });
});
