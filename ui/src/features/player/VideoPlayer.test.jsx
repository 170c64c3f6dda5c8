import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import VideoPlayer from "./VideoPlayer.jsx";
import { fail, installFakeHost } from "../../test/fakeHost.js";

let created;
let revoked;
let loads;
beforeEach(() => {
  created = [];
  revoked = [];
  loads = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  URL.createObjectURL = vi.fn((blob) => {
    created.push(blob);
    return `blob:vidlarn/${created.length}`;
  });
  URL.revokeObjectURL = vi.fn((u) => revoked.push(u));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  // Unmount while the stubs stand: unmounting releases the source.
  cleanup();
  vi.restoreAllMocks();
  delete URL.createObjectURL;
  delete URL.revokeObjectURL;
});

function play(props) {
  const onClose = vi.fn();
  const utils = render(<VideoPlayer videoTitle="Clip" onClose={onClose} {...props} />);
  const video = () => utils.container.querySelector("video");
  return { ...utils, onClose, video };
}

describe("player: choosing the source", () => {
  it("streams a downloaded video from the address the video server gives", async () => {
    const host = installFakeHost({
      get_video_url: ({ videoId }) => `http://127.0.0.1:1422/video/${videoId}hash`,
    });
    const { video } = play({ videoPath: " /d/Chan/clip.MP4 ", videoId: "v1" });
    expect(screen.getByText("Loading video...")).toBeInTheDocument();
    await waitFor(() =>
      expect(video().getAttribute("src")).toBe("http://127.0.0.1:1422/video/v1hash"),
    );
    expect(host.commands()).toEqual(["get_video_url"]);
    fireEvent(video(), new Event("loadeddata"));
    expect(screen.queryByText("Loading video...")).toBeNull();
    expect(created).toEqual([]);
  });

  it.each([
    [
      "an MP3, whatever its id",
      "/d/Chan/clip.mp3",
      "v1",
      { get_video_url: "http://x/" },
      "audio/mpeg",
    ],
    ["a video without an id", "/d/Chan/clip.webm", undefined, {}, "video/webm"],
    [
      "a video the server does not know",
      "/d/Chan/clip.mkv",
      "v1",
      { get_video_url: null },
      "video/mp4",
    ],
    [
      "a video when the server lookup fails",
      "/d/clip.mp4",
      "v1",
      { get_video_url: fail("downloads.json: EOF") },
      "video/mp4",
    ],
  ])("reads %s whole into a blob", async (_, path, videoId, answers, type) => {
    const host = installFakeHost({
      ...answers,
      "plugin:fs|read_file": () => new Uint8Array([1, 2, 3]).buffer,
    });
    const { video } = play({ videoPath: path, videoId });
    await waitFor(() => expect(video().getAttribute("src")).toBe("blob:vidlarn/1"));
    expect(created[0].type).toBe(type);
    expect(created[0].size).toBe(3);
    expect(host.callsOf("plugin:fs|read_file")).toEqual([{ path }]);
    expect(host.callsOf("get_video_url")).toHaveLength(
      type.startsWith("video/") && videoId ? 1 : 0,
    );
  });

  it("embeds the service's player for its addresses and plays other addresses directly", async () => {
    const host = installFakeHost();
    const { container, rerender } = play({ videoPath: "https://youtu.be/abc123" });
    const frame = container.querySelector("iframe");
    expect(frame.getAttribute("src")).toBe("https://www.youtube.com/embed/abc123?autoplay=1");
    expect(frame).toHaveAttribute("allowfullscreen");
    expect(screen.queryByText("Loading video...")).toBeNull();
    // Not a plain id: not embedded, so the video element tries it and fails.
    rerender(
      <VideoPlayer
        videoTitle="Clip"
        onClose={vi.fn()}
        videoPath="https://www.youtube.com/watch?v=a/../b"
      />,
    );
    expect(container.querySelector("iframe")).toBeNull();
    const video = container.querySelector("video");
    expect(video.getAttribute("src")).toBe("https://www.youtube.com/watch?v=a/../b");
    fireEvent(video, new Event("error"));
    expect(
      screen.getByText("Failed to load video. The URL may not be directly playable."),
    ).toBeInTheDocument();
    expect(screen.getByText("https://www.youtube.com/watch?v=a/../b")).toBeInTheDocument();
    expect(host.calls).toEqual([]);
  });

  it.each([
    ["a path of blanks", "   ", "No video path provided"],
    [
      "a file that cannot be read",
      "/elsewhere/a.mp3",
      "Failed to load video: Failed to read video file: forbidden path: /elsewhere/a.mp3",
    ],
  ])("shows %s", async (_, path, text) => {
    installFakeHost({ "plugin:fs|read_file": fail("forbidden path: /elsewhere/a.mp3") });
    play({ videoPath: path });
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByText("Loading video...")).toBeNull();
  });

  it("names the media error of the element", async () => {
    installFakeHost({ get_video_url: "http://127.0.0.1:1422/video/h" });
    const { video } = play({ videoPath: "/d/a.mp4", videoId: "v1" });
    await waitFor(() => expect(video().getAttribute("src")).toBeTruthy());
    Object.defineProperty(video(), "error", { value: { code: 3, message: "" } });
    fireEvent(video(), new Event("error"));
    expect(screen.getByRole("heading", { name: "Failed to play video" })).toBeInTheDocument();
    expect(screen.getByText("Video codec not supported or file corrupted")).toBeInTheDocument();
  });
});

describe("player: starting by itself", () => {
  it("starts a read file once it can play, without waiting for the engine's autoplay", async () => {
    installFakeHost({ "plugin:fs|read_file": () => new Uint8Array(8).buffer });
    const plays = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const { video } = play({ videoPath: "/d/a.mp3" });
    await waitFor(() => expect(video().getAttribute("src")).toBe("blob:vidlarn/1"));
    expect(video().autoplay).toBe(true);
    expect(plays).not.toHaveBeenCalled();
    fireEvent(video(), new Event("canplay"));
    expect(plays).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Loading video...")).toBeNull();
  });
});

describe("player: release", () => {
  it("on close drops the source, the listeners and the blob without an error text", async () => {
    installFakeHost({ "plugin:fs|read_file": () => new Uint8Array(8).buffer });
    const { video, unmount } = play({ videoPath: "/d/a.mp3" });
    await waitFor(() => expect(video().getAttribute("src")).toBe("blob:vidlarn/1"));
    const el = video();
    const removed = vi.spyOn(el, "removeAttribute");
    const loadsBefore = loads.mock.calls.length;
    unmount();
    expect(removed).toHaveBeenCalledWith("src");
    expect(el.hasAttribute("src")).toBe(false);
    expect(loads.mock.calls.length).toBe(loadsBefore + 1);
    expect(revoked).toEqual(["blob:vidlarn/1"]);
    // The emptied element's own error reaches no listener any more.
    const errors = console.error.mock.calls.length;
    el.dispatchEvent(new Event("error"));
    expect(console.error.mock.calls.length).toBe(errors);
  });

  it("drops bytes that arrive after the player closed", async () => {
    const host = installFakeHost();
    const read = host.hold("plugin:fs|read_file");
    const { unmount } = play({ videoPath: "/d/big.mp3" });
    await waitFor(() => expect(read.pending).toHaveLength(1));
    unmount();
    await act(async () => read.pending[0].resolve(new Uint8Array(4).buffer));
    expect(created).toEqual([]);
  });

  it("releases the old source when the source changes", async () => {
    installFakeHost({ get_video_url: ({ videoId }) => `http://127.0.0.1:1422/video/${videoId}` });
    const { video, rerender } = play({ videoPath: "/d/a.mp4", videoId: "a" });
    await waitFor(() => expect(video().getAttribute("src")).toBe("http://127.0.0.1:1422/video/a"));
    rerender(<VideoPlayer videoTitle="B" onClose={vi.fn()} videoPath="/d/b.mp4" videoId="b" />);
    await waitFor(() => expect(video().getAttribute("src")).toBe("http://127.0.0.1:1422/video/b"));
  });

  it("closes through its close button", () => {
    installFakeHost();
    const { onClose } = play({ videoPath: "https://youtu.be/abc" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalled();
  });
});
