import { describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import App, { OFFLINE_KEY } from "./App.jsx";
import { readLibraryEarly } from "./features/library/useLibrary.js";
import {
  FOLLOWED_KEY,
  OLD_FIRST_SCREEN_KEY,
  askAllEarly,
} from "./features/mainList/earlyVideos.js";
import { fail, installFakeHost } from "./test/fakeHost.js";

// The main views are someone else's: here they only hand back the props the root gives them.
const seen = vi.hoisted(() => ({}));
vi.mock("./features/mainList/VideoGrid.jsx", () => ({
  default: (props) => {
    seen.grid = props;
    for (const v of props.videos) seen.shownIds?.add(v.id);
    return <div data-testid="grid">{props.videos.map((v) => v.id).join(",")}</div>;
  },
}));
vi.mock("./features/queue/QueueView.jsx", () => ({ default: () => <div data-testid="queue" /> }));
vi.mock("./features/browser/PageBrowser.jsx", () => ({
  default: (props) => {
    seen.browser = props;
    return <div data-testid="browser" />;
  },
}));
vi.mock("./features/queueing/QualityDialog.jsx", () => ({
  default: (props) => {
    seen.quality = props;
    return <div data-testid="quality">{props.video.title}</div>;
  },
}));
vi.mock("./features/player/VideoPlayer.jsx", () => ({
  default: (props) => <div data-testid="player">{props.videoPath}</div>,
}));
vi.mock("./features/settings/SettingsDialog.jsx", () => ({
  default: () => <div data-testid="settings" />,
}));

const chA = {
  id: "UCa",
  title: "Alpha",
  url: "https://www.youtube.com/@alpha",
  description: null,
  image: null,
};
const chB = {
  id: "UCb",
  title: "Beta",
  url: "https://www.youtube.com/@beta",
  description: null,
  image: null,
};
const plX = {
  id: "PLx",
  title: "Mix X",
  url: "https://www.youtube.com/playlist?list=PLx",
  description: null,
  thumbnail: null,
  video_count: 2,
};
const video = (id, pub_date = null) => ({
  id,
  title: `Title ${id}`,
  link: `https://www.youtube.com/watch?v=${id}`,
  description: null,
  pub_date,
  duration: 60,
  metadata_checked: true,
  thumbnail: null,
  video_kind: "upload",
});
const withFolder = { get_settings: { download_directory: "/dl", enable_quality_selection: false } };
const withQuality = { get_settings: { download_directory: "/dl", enable_quality_selection: true } };

const gridIds = () => screen.getByTestId("grid").textContent;
const row = (name) => screen.getByRole("button", { name: new RegExp(name) });

async function start(answers) {
  const host = installFakeHost(answers);
  const user = userEvent.setup();
  render(<App />);
  await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
  await waitFor(() => expect(seen.grid.isLoading).toBe(false));
  return { host, user };
}

describe("start", () => {
  it("asks for the lists and the queue together, follows the queue, then loads All", async () => {
    const host = installFakeHost();
    host.hold("get_adhoc_downloads");
    render(<App />);
    await waitFor(() => expect(host.commands()).toContain("get_adhoc_downloads"));
    expect(host.calls.slice(0, 5).map((c) => c.cmd)).toEqual([
      "get_channels",
      "get_playlists",
      "get_queue",
      "plugin:event|listen",
      "get_adhoc_downloads",
    ]);
    expect(seen.grid.loadProgress).toEqual({
      phase: "Loading all channels",
      message: "Loading videos from saved channels.",
      current: 0,
      total: 0,
    });
  });

  it("reads the lists before its first render and asks for All's videos once they are known", async () => {
    const host = installFakeHost({
      get_videos: ({ url }) => [video(url === chA.url ? "a1" : "b1")],
    });
    const channels = host.hold("get_channels");
    readLibraryEarly();
    expect(host.commands()).toEqual(["get_channels", "get_playlists"]);
    render(<App />);
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    // Nothing of All is asked while the channels are unknown, and the lists are not asked again.
    expect(host.callsOf("get_channels")).toHaveLength(1);
    expect(host.callsOf("get_adhoc_downloads")).toEqual([]);
    expect(host.callsOf("get_videos")).toEqual([]);
    await act(() => channels.pending[0].resolve([chA, chB]));
    await waitFor(() => expect(gridIds()).toBe("a1,b1"));
    expect(host.callsOf("get_videos")).toEqual([{ url: chA.url }, { url: chB.url }]);
    expect(host.callsOf("get_adhoc_downloads")).toHaveLength(1);
    expect(host.callsOf("get_playlists")).toHaveLength(1);
  });

  it("asks at start for the lists of the channels followed last time, and uses those still followed", async () => {
    localStorage.setItem(FOLLOWED_KEY, JSON.stringify([chA.url, "https://www.youtube.com/@gone"]));
    const host = installFakeHost({
      get_videos: ({ url }) => [video(url === chA.url ? "a1" : "x")],
    });
    const channels = host.hold("get_channels");
    readLibraryEarly();
    askAllEarly();
    expect(host.commands()).toEqual([
      "get_channels",
      "get_playlists",
      "get_videos",
      "get_videos",
      "get_adhoc_downloads",
    ]);
    expect(host.callsOf("get_videos")).toEqual([
      { url: chA.url },
      { url: "https://www.youtube.com/@gone" },
    ]);
    render(<App />);
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    await act(() => channels.pending[0].resolve([chA, chB]));
    await waitFor(() => expect(gridIds()).toBe("a1,x"));
    // Only the channel not asked early is asked now; the list is remembered for the next start.
    expect(host.callsOf("get_videos").slice(2)).toEqual([{ url: chB.url }]);
    expect(host.callsOf("get_adhoc_downloads")).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(FOLLOWED_KEY))).toEqual([chA.url, chB.url]);
    // A later load of All asks again.
    await userEvent.setup().click(row("Alpha"));
    await userEvent.setup().click(row("All"));
    await waitFor(() =>
      expect(host.callsOf("get_videos").slice(-2)).toEqual([{ url: chA.url }, { url: chB.url }]),
    );
  });

  it("after a removal in another view, the next start shows the loading panel until All is read, never the removed channel", async () => {
    const { host, user } = await start({
      get_channels: [chA, chB],
      get_videos: ({ url }) => [video(url === chA.url ? "a1" : "b1")],
    });
    await waitFor(() => expect(gridIds()).toBe("a1,b1"));
    await user.click(row("^Queue"));
    host.answer("get_channels", [chA]);
    await user.click(screen.getAllByRole("button", { name: "Remove channel" })[1]);
    await waitFor(() => expect(screen.queryByRole("button", { name: /Beta/ })).toBeNull());
    cleanup();

    // What an earlier version kept of All for the next start.
    localStorage.setItem(
      OLD_FIRST_SCREEN_KEY,
      JSON.stringify({
        videos: [{ video: video("b1"), channel: "UCb" }],
        counts: { upload: 1, livestream: 0 },
      }),
    );
    seen.shownIds = new Set();
    const next = installFakeHost({ get_channels: [chA] });
    const loads = next.hold("get_videos");
    readLibraryEarly();
    askAllEarly();
    render(<App />);
    await waitFor(() => expect(next.listenerCount("queue-updated")).toBe(1));
    await waitFor(() => expect(loads.pending).toHaveLength(1));
    expect(loads.pending[0].args).toEqual({ url: chA.url });
    expect(seen.grid.isLoading).toBe(true);
    expect(seen.grid.loadProgress.phase).toBe("Loading all channels");
    expect(seen.grid.videos).toEqual([]);
    await act(() => loads.pending[0].resolve([video("a1")]));
    await waitFor(() => expect(seen.grid.isLoading).toBe(false));
    expect(gridIds()).toBe("a1");
    expect([...seen.shownIds]).toEqual(["a1"]);
    seen.shownIds = null;
    expect(localStorage.getItem(OLD_FIRST_SCREEN_KEY)).toBeNull();
  });

  it("a view other than All shown first drops the lists asked at start; All asks them afresh", async () => {
    localStorage.setItem(FOLLOWED_KEY, JSON.stringify([chA.url]));
    const host = installFakeHost({ get_videos: [video("a1")] });
    const channels = host.hold("get_channels");
    readLibraryEarly();
    askAllEarly();
    render(<App />);
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    const user = userEvent.setup();
    await user.click(row("^Queue"));
    await act(() => channels.pending[0].resolve([chA]));
    expect(host.callsOf("get_videos")).toHaveLength(1);
    await user.click(row("All"));
    await waitFor(() => expect(gridIds()).toBe("a1"));
    expect(host.callsOf("get_videos")).toHaveLength(2);
    expect(host.callsOf("get_adhoc_downloads")).toHaveLength(2);
  });

  it("gone before the host confirms its subscription, it hears nothing and drops it", async () => {
    const host = installFakeHost();
    host.holdListens();
    const view = render(<App />);
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    view.unmount();
    const asked = host.callsOf("get_queue").length;
    host.emit("queue-updated");
    host.confirmListens();
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(0));
    host.emit("queue-updated");
    expect(host.callsOf("get_queue")).toHaveLength(asked);
  });

  it.each([
    ["true", true, "true"],
    ["TRUE", false, "false"],
    ["1", false, "false"],
    [null, false, "false"],
  ])("a stored offline value %j starts the switch %s", async (value, on, written) => {
    if (value !== null) localStorage.setItem(OFFLINE_KEY, value);
    const { user } = await start();
    expect(localStorage.getItem(OFFLINE_KEY)).toBe(written);
    const sw = screen.getByRole("switch", { name: "Offline mode" });
    expect(sw).toHaveAttribute("aria-checked", String(on));
    expect(seen.grid.offlineMode).toBe(on);
    await user.click(sw);
    expect(localStorage.getItem(OFFLINE_KEY)).toBe(String(!on));
    expect(seen.grid.offlineMode).toBe(!on);
  });
});

describe("what the main area shows", () => {
  it("merges All newest first; undated and unreadable dates last; a shared id maps to the later channel", async () => {
    const lists = {
      [chA.url]: [
        video("a1", "2024-01-02T00:00:00Z"),
        video("a2"),
        video("dup", "2023-05-01T00:00:00Z"),
      ],
      [chB.url]: [
        video("bad", "yesterday"),
        video("b1", "2024-03-01T00:00:00Z"),
        video("dup", "2023-05-01T00:00:00Z"),
      ],
    };
    const { host } = await start({
      ...withFolder,
      get_channels: [chA, chB],
      get_videos: ({ url }) => lists[url],
      get_adhoc_downloads: [video("h1", "2024-02-01T10:00:00Z")],
    });
    await waitFor(() => expect(gridIds()).toBe("b1,h1,a1,dup,dup,a2,bad"));
    // The ad-hoc download has no channel: it is queued by address; "dup" goes under Beta.
    await act(() => seen.grid.onDownload(video("h1")));
    await act(() => seen.grid.onDownload(video("dup")));
    expect(host.callsOf("add_direct_to_queue")).toEqual([{ videoUrl: video("h1").link }]);
    expect(host.callsOf("add_to_queue")).toEqual([
      {
        videoId: "dup",
        videoUrl: video("dup").link,
        videoTitle: "Title dup",
        channelId: "UCb",
        channelName: "Beta",
        formatId: null,
      },
    ]);
  });

  it("a superseded load changes nothing, and its progress no longer reaches the panel", async () => {
    const { host, user } = await start({ get_channels: [chA, chB] });
    const loads = host.hold("get_videos");
    await user.click(row("Alpha"));
    await waitFor(() => expect(loads.pending.map((p) => p.args.url)).toContain(chA.url));
    const progress = {
      phase: "Loading uploads",
      message: "Fetching uploaded videos.",
      current: 0,
      total: 0,
      video_title: null,
    };
    act(() => host.emit("video-load-progress", progress));
    expect(seen.grid.loadProgress).toEqual(progress);
    await user.click(row("Beta"));
    await waitFor(() => expect(loads.pending.map((p) => p.args.url)).toContain(chB.url));
    const pendingOf = (url) => loads.pending.find((p) => p.args.url === url);
    await act(() => pendingOf(chB.url).resolve([video("b1")]));
    await act(() => pendingOf(chA.url).resolve([video("a1")]));
    act(() => host.emit("video-load-progress", progress));
    expect(gridIds()).toBe("b1");
    expect(seen.grid.isLoading).toBe(false);
    expect(seen.grid.loadProgress).toBeNull();
  });

  it("a channel selected while a refresh of another runs is shown once the refresh ends", async () => {
    const { host, user } = await start({
      get_channels: [chA, chB],
      get_videos: ({ url }) => (url === chA.url ? [video("a1")] : [video("b1")]),
    });
    await waitFor(() => expect(gridIds()).toBe("a1,b1"));
    const loads = host.hold("get_videos");
    const refresh = host.hold("refresh_channel_videos");
    await user.click(row("Alpha"));
    await waitFor(() => expect(loads.pending).toHaveLength(1));
    await user.click(screen.getAllByRole("button", { name: "Refresh channel" })[1]);
    await waitFor(() => expect(refresh.pending).toHaveLength(1));
    expect(seen.grid.loadProgress.phase).toBe("Refreshing channel");
    await act(() => loads.pending[0].resolve([video("a1")]));
    host.release("get_videos");
    await act(() => refresh.pending[0].resolve([video("b2")]));
    await waitFor(() => expect(seen.grid.isLoading).toBe(false));
    expect(gridIds()).toBe("a1");
    expect(host.callsOf("get_videos").slice(-2)).toEqual([{ url: chA.url }, { url: chA.url }]);
  });

  it("the queue and browser views drop the list; selecting the shown entry again loads nothing", async () => {
    const { host, user } = await start({ get_channels: [chA], get_videos: [video("a1")] });
    await user.click(row("Alpha"));
    await waitFor(() => expect(gridIds()).toBe("a1"));
    const before = host.commands().length;
    await user.click(row("Alpha"));
    expect(host.commands().length).toBe(before);
    await user.click(row("^Queue"));
    expect(screen.getByTestId("queue")).toBeInTheDocument();
    await waitFor(() => expect(host.commands().slice(before)).toEqual(["get_queue"]));
    await user.click(row("^Queue"));
    await waitFor(() => expect(host.commands().slice(before)).toEqual(["get_queue", "get_queue"]));
    await user.click(row("Browser"));
    expect(screen.getByTestId("browser")).toBeInTheDocument();
    await user.click(row("Ad-hoc downloads"));
    await waitFor(() => expect(host.commands().at(-1)).toBe("get_adhoc_downloads"));
    expect(seen.grid.videos).toEqual([]);
  });

  it("removing the selected channel returns to All", async () => {
    const { host, user } = await start({
      get_channels: [chA, chB],
      get_videos: ({ url }) => [video(url === chA.url ? "a1" : "b1")],
    });
    await user.click(row("Alpha"));
    await waitFor(() => expect(gridIds()).toBe("a1"));
    host.answer("get_channels", [chB]);
    await user.click(screen.getAllByRole("button", { name: "Remove channel" })[0]);
    await waitFor(() => expect(gridIds()).toBe("b1"));
    expect(host.callsOf("remove_channel")).toEqual([{ id: "UCa" }]);
    expect(row("All")).toHaveAttribute("aria-current", "true");
  });
});

describe("following from the sidebar", () => {
  it("adds a channel by handle and shows it in the list", async () => {
    const { host, user } = await start();
    host.answer("add_channel", ({ url }) => ({ ...chA, id: url, url }));
    host.answer("get_channels", () => [
      { ...chA, id: "https://www.youtube.com/@alpha", url: "https://www.youtube.com/@alpha" },
    ]);
    await user.type(screen.getByPlaceholderText("Channel or Playlist URL"), "@alpha{Enter}");
    await waitFor(() => expect(row("Alpha")).toBeInTheDocument());
    expect(host.callsOf("add_channel")).toEqual([{ url: "https://www.youtube.com/@alpha" }]);
    expect(screen.getByPlaceholderText("Channel or Playlist URL")).toHaveValue("");
  });

  it("a direct download without a folder opens the settings and empties the field", async () => {
    const { host, user } = await start();
    await user.type(screen.getByPlaceholderText("YouTube URL"), "youtu.be/x1{Enter}");
    expect(await screen.findByTestId("settings")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("YouTube URL")).toHaveValue("");
    expect(host.commands()).not.toContain("add_direct_to_queue");
  });
});

describe("queueing by address", () => {
  // The host follows the video's channel when it is not followed yet.
  const followsOnQueue = (host) =>
    host.answer("add_direct_to_queue", () => {
      host.answer("get_channels", [chA, chB]);
      host.answer("get_videos", ({ url }) =>
        url === chB.url ? [video("b1", "2026-01-02T00:00:00Z")] : [video("a1")],
      );
      return null;
    });

  it.each([
    [
      "the sidebar's form",
      async ({ user }) =>
        user.type(screen.getByPlaceholderText("YouTube URL"), "youtu.be/b1{Enter}"),
    ],
    ["the grid", async () => act(() => seen.grid.onDownload(video("b1")))],
    [
      "the page browser",
      async ({ user }) => {
        await user.click(row("Browser"));
        await act(() => seen.browser.onDownloadVideo(video("b1"), ""));
        await user.click(row("All"));
      },
    ],
  ])("from %s: the followed channel and its videos show at once", async (_, queue) => {
    const { host, user } = await start({
      ...withFolder,
      get_channels: [chA],
      get_videos: [video("a1")],
    });
    await waitFor(() => expect(gridIds()).toBe("a1"));
    followsOnQueue(host);
    await queue({ user });
    expect(host.callsOf("add_direct_to_queue")).toHaveLength(1);
    await waitFor(() => expect(row("Beta")).toBeInTheDocument());
    await waitFor(() => expect(gridIds()).toBe("b1,a1"));
  });

  it("a channel view shown reloads as well", async () => {
    const { host, user } = await start({
      ...withFolder,
      get_channels: [chA],
      get_videos: [video("a1")],
    });
    await user.click(row("Alpha"));
    await waitFor(() => expect(gridIds()).toBe("a1"));
    host.answer("add_direct_to_queue", () => {
      host.answer("get_videos", [video("a2"), video("a1")]);
      return null;
    });
    await user.type(screen.getByPlaceholderText("YouTube URL"), "youtu.be/a2{Enter}");
    await waitFor(() => expect(gridIds()).toBe("a2,a1"));
  });

  it("a failed queueing reloads nothing", async () => {
    const { host, user } = await start({
      ...withFolder,
      add_direct_to_queue: fail("Video unavailable"),
    });
    const before = host.callsOf("get_channels").length;
    await user.type(screen.getByPlaceholderText("YouTube URL"), "youtu.be/x{Enter}");
    expect(await screen.findByText("Video unavailable")).toBeInTheDocument();
    expect(host.callsOf("get_channels")).toHaveLength(before);
  });
});

describe("download decisions", () => {
  it("without a folder the settings open and nothing is queued", async () => {
    const { host } = await start();
    let queued;
    await act(async () => (queued = await seen.grid.onDownload(video("v1"))));
    expect(queued).toBe(false);
    expect(screen.getByTestId("settings")).toBeInTheDocument();
    expect(host.commands().filter((c) => c.includes("queue") && c !== "get_queue")).toEqual([]);
  });

  it("a playlist stands in for the channel", async () => {
    const { host, user } = await start({
      ...withFolder,
      get_playlists: [plX],
      get_playlist_videos: [video("p1")],
    });
    await user.click(row("Mix X"));
    await waitFor(() => expect(gridIds()).toBe("p1"));
    let queued;
    await act(async () => (queued = await seen.grid.onDownload(video("p1"))));
    expect(queued).toBe(true);
    expect(host.callsOf("add_to_queue")).toEqual([
      {
        videoId: "p1",
        videoUrl: video("p1").link,
        videoTitle: "Title p1",
        channelId: "PLx",
        channelName: "Mix X",
        formatId: null,
      },
    ]);
  });

  it("with quality selection on, the dialog queues once with the chosen format", async () => {
    const { host, user } = await start({
      ...withQuality,
      get_channels: [chA],
      get_videos: [video("a1")],
    });
    await user.click(row("Alpha"));
    await waitFor(() => expect(gridIds()).toBe("a1"));
    let queued;
    await act(async () => (queued = await seen.grid.onDownload(video("a1"))));
    expect(queued).toBe(false);
    expect(screen.getByTestId("quality")).toHaveTextContent("Title a1");
    expect(host.commands()).not.toContain("add_to_queue");
    const format = "bestvideo[height<=720]+bestaudio/best[height<=720]";
    await act(() => seen.quality.onDownloadStart(video("a1"), format));
    act(() => seen.quality.onClose());
    expect(screen.queryByTestId("quality")).toBeNull();
    expect(host.callsOf("add_to_queue")).toEqual([
      {
        videoId: "a1",
        videoUrl: video("a1").link,
        videoTitle: "Title a1",
        channelId: "UCa",
        channelName: "Alpha",
        formatId: format,
      },
    ]);
  });

  it("a queueing failure resolves to false and opens nothing", async () => {
    await start({ ...withFolder, add_direct_to_queue: fail("Video unavailable") });
    let queued;
    await act(async () => (queued = await seen.grid.onDownload(video("x"))));
    expect(queued).toBe(false);
    expect(screen.queryByTestId("settings")).toBeNull();
    expect(screen.queryByTestId("quality")).toBeNull();
  });

  it("the browser's download finds an already followed channel when following fails", async () => {
    const { host, user } = await start({ ...withFolder, add_channel: fail("already followed") });
    await user.click(row("Browser"));
    host.answer("get_channels", [chB]);
    let queued;
    await act(async () => (queued = await seen.browser.onDownloadVideo(video("b9"), chB.url)));
    expect(queued).toBe(true);
    expect(host.callsOf("add_to_queue")).toEqual([
      {
        videoId: "b9",
        videoUrl: video("b9").link,
        videoTitle: "Title b9",
        channelId: "UCb",
        channelName: "Beta",
        formatId: null,
      },
    ]);
  });

  it("the browser's download opens the settings when the failure names the download directory", async () => {
    const { user } = await start({
      ...withFolder,
      add_direct_to_queue: fail("Download directory not set. Please configure it in settings."),
    });
    await user.click(row("Browser"));
    let queued;
    await act(async () => (queued = await seen.browser.onDownloadVideo(video("z"), "")));
    expect(queued).toBe(false);
    expect(screen.getByTestId("settings")).toBeInTheDocument();
  });
});

describe("queue count", () => {
  const item = (video_id, status) => ({
    video_id,
    video_url: "u",
    video_title: "t",
    channel_id: "c",
    channel_name: "n",
    status,
    progress: "",
    error: null,
    format_id: null,
  });

  it("counts queued and downloading items; a burst of updates folds into one more read", async () => {
    const { host } = await start({
      get_queue: [
        item("1", "Queued"),
        item("2", "Downloading"),
        item("3", "Completed"),
        item("4", "Failed"),
      ],
    });
    await waitFor(() => expect(row("^Queue")).toHaveTextContent(/^Queue\(2\)$/));
    const asked = host.callsOf("get_queue").length;
    const asks = host.hold("get_queue");
    act(() => host.emit("queue-updated"));
    act(() => host.emit("queue-updated"));
    await waitFor(() => expect(asks.pending).toHaveLength(1));
    await act(() =>
      asks.pending[0].resolve([item("1", "Queued"), item("5", "Queued"), item("6", "Queued")]),
    );
    await waitFor(() => expect(row("^Queue")).toHaveTextContent(/^Queue\(3\)$/));
    await waitFor(() => expect(asks.pending).toHaveLength(1));
    await act(() => asks.pending[0].resolve([item("1", "Queued")]));
    expect(row("^Queue")).toHaveTextContent(/^Queue\(1\)$/);
    expect(host.callsOf("get_queue")).toHaveLength(asked + 2);
  });

  it("keeps its number when a read fails", async () => {
    const { host } = await start({ get_queue: [item("1", "Queued")] });
    await waitFor(() => expect(row("^Queue")).toHaveTextContent(/^Queue\(1\)$/));
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answer("get_queue", fail("queue.json: EIO"));
    act(() => host.emit("queue-updated"));
    await waitFor(() => expect(logged).toHaveBeenCalled());
    expect(logged.mock.calls).toEqual([["Failed to load queue count", "queue.json: EIO"]]);
    expect(row("^Queue")).toHaveTextContent(/^Queue\(1\)$/);
    logged.mockRestore();
  });
});
