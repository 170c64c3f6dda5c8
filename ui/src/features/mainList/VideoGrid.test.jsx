import { describe, expect, it, vi, beforeEach, afterEach } from "vitest";
import { act, render, screen, waitFor, within, fireEvent } from "@testing-library/react";
import VideoGrid from "./VideoGrid.jsx";
import { installFakeHost } from "../../test/fakeHost.js";

const video = (id, extra = {}) => ({
  id,
  title: `Video ${id}`,
  link: `https://www.youtube.com/watch?v=${id}`,
  thumbnail: null,
  duration: null,
  video_kind: "upload",
  pub_date: null,
  ...extra,
});

// A host where `downloaded` maps id -> path, `mp3` lists ids with an MP3 beside them and
// `queue` is the get_queue answer.
function host({ downloaded = {}, mp3 = [], queue = [] } = {}) {
  return installFakeHost({
    is_video_downloaded: ({ videoId }) => videoId in downloaded,
    get_download_path: ({ videoId }) => downloaded[videoId] ?? null,
    has_mp3_file: ({ videoId }) => mp3.includes(videoId),
    get_mp3_path: ({ videoId }) => `/d/${videoId}.mp3`,
    get_queue: () => queue,
  });
}

function renderGrid(props = {}) {
  const handlers = { onDownload: vi.fn(), onPlayVideo: vi.fn() };
  const utils = render(
    <VideoGrid
      videos={[]}
      isLoading={false}
      loadProgress={null}
      offlineMode={false}
      {...handlers}
      {...props}
    />,
  );
  return { ...utils, ...handlers };
}

const card = (id) => document.querySelector(`[data-video-id="${id}"]`);
// The card after the pointer has come over it (which builds its actions).
const hovered = (id) => {
  fireEvent.mouseEnter(card(id));
  return card(id);
};
const buttons = (id) =>
  within(hovered(id))
    .getAllByRole("button")
    .map((b) => (b.disabled ? `(${b.title})` : b.title));

let errors;
beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("video grid: state per video", () => {
  it("shows each video's actions from the host's answers", async () => {
    const h = host({
      downloaded: { done: "/d/done.mp4", withMp3: "/d/withMp3.mp4", nopath: "" },
      mp3: ["withMp3"],
      queue: [
        { video_id: "queued", status: "Queued" },
        { video_id: "running", status: "Downloading" },
        { video_id: "failed", status: "Failed" },
        { video_id: "completedOnly", status: "Completed" },
      ],
    });
    h.answer("is_video_downloaded", ({ videoId }) => {
      if (videoId === "broken") return Promise.reject("database is locked");
      return ["done", "withMp3", "nopath"].includes(videoId);
    });
    const ids = [
      "done",
      "withMp3",
      "nopath",
      "queued",
      "running",
      "failed",
      "completedOnly",
      "plain",
      "broken",
    ];
    renderGrid({ videos: ids.map((id) => video(id)) });
    // The round and the MP3 refresh after it take a few turns of the page on a loaded machine.
    await waitFor(
      () =>
        expect(buttons("withMp3")).toEqual([
          "Play Video",
          "Show in folder",
          "Play MP3 Audio",
          "Delete Download",
        ]),
      { timeout: 5000 },
    );
    expect(buttons("done")).toEqual([
      "Play Video",
      "Show in folder",
      "Convert to MP3",
      "Delete Download",
    ]);
    expect(buttons("queued")).toEqual(["Play Video", "(Queued)"]);
    expect(buttons("running")).toEqual(["Play Video", "(Downloading...)"]);
    expect(buttons("failed")).toEqual(["Play Video", "Download"]);
    expect(buttons("completedOnly")).toEqual([
      "Play Video",
      "Show in folder",
      "Convert to MP3",
      "Delete Download",
    ]);
    expect(buttons("plain")).toEqual(["Play Video", "Download"]);
    expect(buttons("broken")).toEqual(["Play Video", "Download"]);
    expect(errors).toHaveBeenCalledWith(
      "Failed to check download status for broken:",
      "database is locked",
    );
    expect(within(card("withMp3")).getByRole("img", { name: "MP3" })).toBeInTheDocument();
    expect(within(card("done")).getByRole("img", { name: "Downloaded" })).toBeInTheDocument();
    expect(within(card("queued")).getByRole("img", { name: "Queued" })).toBeInTheDocument();
    // MP3 is asked only of downloaded videos, get_download_path only of downloaded ones.
    expect(
      h
        .callsOf("has_mp3_file")
        .map((a) => a.videoId)
        .sort(),
    ).toEqual(["done", "nopath", "withMp3"]);
    expect(
      h
        .callsOf("get_download_path")
        .map((a) => a.videoId)
        .sort(),
    ).toEqual(["done", "nopath", "withMp3"]);
  });

  it("plays the local file, or the link when no path is known, and the MP3 by its path", async () => {
    host({ downloaded: { done: "/d/done.mp4", nopath: "" }, mp3: ["done"] });
    const { onPlayVideo } = renderGrid({ videos: [video("done"), video("nopath"), video("web")] });
    await waitFor(() => expect(buttons("done")).toContain("Play MP3 Audio"));
    // One at a time: a source can wait on the host, so clicks need not finish in order.
    const clicks = [
      ["done", "Play Video"],
      ["nopath", "Play Video"],
      ["web", "Play Video"],
      ["done", "Play MP3 Audio"],
    ];
    for (const [i, [id, name]] of clicks.entries()) {
      fireEvent.click(within(hovered(id)).getByRole("button", { name }));
      await waitFor(() => expect(onPlayVideo).toHaveBeenCalledTimes(i + 1));
    }
    expect(onPlayVideo.mock.calls.map(([v, src]) => [v.id, src])).toEqual([
      ["done", "/d/done.mp4"],
      ["nopath", "https://www.youtube.com/watch?v=nopath"],
      ["web", "https://www.youtube.com/watch?v=web"],
      ["done", "/d/done.mp3"],
    ]);
  });

  it("counts tabs over unique ids and filters offline by the downloaded set alone", async () => {
    host({
      downloaded: { a: "/d/a.mp4", live: "/d/live.mp4" },
      queue: [{ video_id: "c", status: "Completed" }],
    });
    const videos = [
      video("a", { duration: 3725 }),
      video("a"),
      video("b", { video_kind: null }),
      video("c"),
      video("live", { video_kind: "livestream" }),
    ];
    const { rerender } = renderGrid({ videos });
    expect(screen.getByRole("button", { name: "Uploaded videos 3" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    expect(screen.getByRole("button", { name: "Past livestreams 1" })).toHaveAttribute(
      "aria-pressed",
      "false",
    );
    expect(document.querySelectorAll("[data-video-id]")).toHaveLength(3);
    expect(within(card("a")).getByText("1:02:05")).toBeInTheDocument();

    rerender(
      <VideoGrid
        videos={videos}
        isLoading={false}
        loadProgress={null}
        offlineMode
        onDownload={vi.fn()}
        onPlayVideo={vi.fn()}
      />,
    );
    // The cards on screen answer first; the round's end brings the rest.
    await waitFor(() => {
      expect(screen.getByRole("button", { name: "Uploaded videos 1" })).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Past livestreams 1" })).toBeInTheDocument();
    });
    // "c" is Completed in the queue but the host does not report its file: hidden offline.
    expect(card("c")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Past livestreams 1" }));
    expect(card("live")).not.toBeNull();
    expect(card("a")).toBeNull();
  });

  it("shows the empty and the filtered-out texts", async () => {
    host();
    const { rerender } = renderGrid({ videos: [], offlineMode: true });
    expect(screen.getByText("No videos available.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Uploaded videos/ })).toBeNull();
    rerender(
      <VideoGrid
        videos={[video("l", { video_kind: "livestream" })]}
        isLoading={false}
        loadProgress={null}
        offlineMode={false}
        onDownload={vi.fn()}
        onPlayVideo={vi.fn()}
      />,
    );
    expect(screen.getByText("No videos match the current filter.")).toBeInTheDocument();
  });

  it("draws the loading panel from the progress record", () => {
    host();
    const { rerender } = renderGrid({ isLoading: true, loadProgress: null });
    expect(screen.getByText("Loading videos")).toBeInTheDocument();
    expect(screen.getByText("Loading videos...")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
    rerender(
      <VideoGrid
        videos={[]}
        isLoading
        loadProgress={{
          phase: "Finishing",
          message: "Preparing video list.",
          current: 12,
          total: 10,
          video_title: "Long title",
        }}
        offlineMode={false}
        onDownload={vi.fn()}
        onPlayVideo={vi.fn()}
      />,
    );
    expect(screen.getByText("12 / 10")).toBeInTheDocument();
    expect(screen.getByText("100%")).toBeInTheDocument();
    expect(screen.getByTitle("Long title")).toBeInTheDocument();
  });
});

describe("video grid: actions", () => {
  it("plays a card not shown downloaded at once, though the host holds every path", async () => {
    const h = host({
      queue: [
        { video_id: "queued", status: "Queued" },
        { video_id: "running", status: "Downloading" },
        { video_id: "failed", status: "Failed" },
      ],
    });
    h.hold("get_download_path");
    const ids = ["plain", "queued", "running", "failed"];
    const { onPlayVideo } = renderGrid({ videos: ids.map((id) => video(id)) });
    await waitFor(() => expect(buttons("running")).toContain("(Downloading...)"));
    for (const id of ids) {
      fireEvent.click(within(hovered(id)).getByRole("button", { name: "Play Video" }));
      expect(onPlayVideo).toHaveBeenLastCalledWith(video(id), video(id).link);
    }
    expect(h.callsOf("get_download_path")).toEqual([]);
  });

  it("plays the file the host names for a card shown downloaded before its path is read", async () => {
    // The queue says Completed while the grid's own reads have not answered yet.
    const h = host({
      queue: ["late", "none", "broken"].map((id) => ({ video_id: id, status: "Completed" })),
    });
    h.hold("is_video_downloaded");
    const paths = h.hold("get_download_path");
    const { onPlayVideo } = renderGrid({ videos: [video("late"), video("none"), video("broken")] });
    await waitFor(() => expect(buttons("late")).toContain("Show in folder"));
    // The file when the host names one; the link when it names none or cannot answer.
    const cases = [
      ["late", (p) => p.resolve("/d/late.mp4"), "/d/late.mp4"],
      ["none", (p) => p.resolve(null), "https://www.youtube.com/watch?v=none"],
      ["broken", (p) => p.reject("database is locked"), "https://www.youtube.com/watch?v=broken"],
    ];
    for (const [i, [id, settle, src]] of cases.entries()) {
      fireEvent.click(within(hovered(id)).getByRole("button", { name: "Play Video" }));
      await waitFor(() => expect(paths.pending).toHaveLength(1));
      expect(paths.pending[0].args).toEqual({ videoId: id });
      expect(onPlayVideo).toHaveBeenCalledTimes(i);
      await act(async () => settle(paths.pending[0]));
      await waitFor(() => expect(onPlayVideo).toHaveBeenCalledTimes(i + 1));
      expect(onPlayVideo).toHaveBeenLastCalledWith(video(id), src);
    }
  });

  it("plays what was clicked last, whatever order the paths come in", async () => {
    // "x" and "z" are Completed in the queue with no path read; "y" has its file and an MP3.
    const h = host({
      downloaded: { y: "/d/y.mp4" },
      mp3: ["y"],
      queue: ["x", "z"].map((id) => ({ video_id: id, status: "Completed" })),
    });
    const { onPlayVideo } = renderGrid({ videos: [video("x"), video("y"), video("z")] });
    await waitFor(() => expect(buttons("y")).toContain("Play MP3 Audio"));
    await waitFor(() => expect(buttons("x")).toContain("Show in folder"));
    const paths = h.hold("get_download_path");
    const click = (id, name = "Play Video") =>
      fireEvent.click(within(hovered(id)).getByRole("button", { name }));
    const answer = async (id) => {
      const asked = () => paths.pending.find((q) => q.args.videoId === id);
      await waitFor(() => expect(asked()).toBeDefined());
      await act(async () => asked().resolve(`/d/${id}.mp4`));
    };

    // Both wait for the host; the first clicked answers last.
    click("x");
    click("z");
    await waitFor(() => expect(paths.pending).toHaveLength(2));
    await answer("z");
    await answer("x");
    // Then one that waits, overtaken by one with its path known and by an MP3.
    click("x");
    click("y");
    await answer("x");
    click("x");
    click("y", "Play MP3 Audio");
    await waitFor(() => expect(onPlayVideo).toHaveBeenLastCalledWith(video("y"), "/d/y.mp3"));
    await answer("x");
    await new Promise((r) => setTimeout(r, 10));
    expect(onPlayVideo.mock.calls.map(([v, src]) => [v.id, src])).toEqual([
      ["z", "/d/z.mp4"],
      ["y", "/d/y.mp4"],
      ["y", "/d/y.mp3"],
    ]);
  });

  it("builds a card's actions when the pointer or focus first comes to it", async () => {
    host();
    renderGrid({ videos: [video("a"), video("b")] });
    expect(within(card("a")).queryAllByRole("button")).toEqual([]);
    expect(within(card("b")).queryAllByRole("button")).toEqual([]);

    // The pointer: the actions stay once built.
    fireEvent.mouseEnter(card("a"));
    fireEvent.mouseLeave(card("a"));
    expect(
      within(card("a"))
        .getAllByRole("button")
        .map((b) => b.title),
    ).toEqual(["Play Video", "Download"]);
    expect(card("a")).not.toHaveAttribute("tabindex");

    // The keyboard: Tab reaches the card, focus goes on to its first action, and the card
    // leaves the tab order.
    expect(card("b")).toHaveAttribute("tabindex", "0");
    act(() => card("b").focus());
    expect(document.activeElement).toBe(
      within(card("b")).getByRole("button", { name: "Play Video" }),
    );
    expect(card("b")).not.toHaveAttribute("tabindex");
  });

  it("converts once, then offers the MP3; a failed conversion offers it again", async () => {
    const mp3 = [];
    const h = host({ downloaded: { a: "/d/a.mp4", b: "/d/b.mp4" }, mp3 });
    const conversion = h.hold("convert_video_to_mp3");
    renderGrid({ videos: [video("a"), video("b")] });
    await waitFor(() => expect(buttons("a")).toContain("Convert to MP3"));
    fireEvent.click(within(hovered("a")).getByRole("button", { name: "Convert to MP3" }));
    fireEvent.click(within(hovered("b")).getByRole("button", { name: "Convert to MP3" }));
    await waitFor(() => expect(conversion.pending).toHaveLength(2));
    expect(buttons("a")).toContain("(Converting to MP3...)");
    expect(conversion.pending.map((p) => p.args)).toEqual([
      { videoId: "a", videoPath: "/d/a.mp4" },
      { videoId: "b", videoPath: "/d/b.mp4" },
    ]);
    await act(async () => {
      mp3.push("a");
      conversion.pending[0].resolve("/d/a.mp3");
    });
    await waitFor(() => expect(buttons("a")).toContain("Play MP3 Audio"));
    await act(async () => conversion.pending[0].reject("ffmpeg failed"));
    await waitFor(() => expect(buttons("b")).toContain("Convert to MP3"));
    expect(errors).toHaveBeenCalledWith("Failed to convert video to MP3:", "ffmpeg failed");
  });

  it("refuses to convert without a known path", async () => {
    const h = host({ queue: [{ video_id: "a", status: "Completed" }] });
    renderGrid({ videos: [video("a")] });
    await waitFor(() => expect(buttons("a")).toContain("Convert to MP3"));
    fireEvent.click(within(hovered("a")).getByRole("button", { name: "Convert to MP3" }));
    expect(errors).toHaveBeenCalledWith("Video path not found");
    expect(h.callsOf("convert_video_to_mp3")).toEqual([]);
  });

  it("shows the file in its folder, asking for the path when none is known", async () => {
    const h = host({
      downloaded: { a: "/d/a.mp4" },
      queue: [{ video_id: "b", status: "Completed" }],
    });
    h.answer("get_download_path", ({ videoId }) =>
      videoId === "a" ? "/d/a.mp4" : "/d/b late.mp4",
    );
    renderGrid({ videos: [video("a"), video("b")] });
    await waitFor(() => expect(buttons("a")).toContain("Show in folder"));
    fireEvent.click(within(hovered("a")).getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(h.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    fireEvent.click(within(hovered("b")).getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(h.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(2));
    expect(h.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([
      { paths: ["/d/a.mp4"] },
      { paths: ["/d/b late.mp4"] },
    ]);
  });

  it("deletes without asking, then refreshes download state, MP3 and queue", async () => {
    const downloaded = { a: "/d/a.mp4" };
    const h = host({ downloaded, mp3: ["a"] });
    h.answer("delete_downloaded_video", ({ videoId }) => {
      delete downloaded[videoId];
      return null;
    });
    renderGrid({ videos: [video("a")] });
    await waitFor(() => expect(buttons("a")).toContain("Play MP3 Audio"));
    const before = h.commands().length;
    fireEvent.click(within(hovered("a")).getByRole("button", { name: "Delete Download" }));
    await waitFor(() => expect(buttons("a")).toEqual(["Play Video", "Download"]));
    await waitFor(() => expect(h.commands().slice(before)).toContain("get_queue"));
    expect(h.commands().slice(before)).toEqual([
      "delete_downloaded_video",
      "is_video_downloaded",
      "get_queue",
    ]);
    expect(within(card("a")).queryByRole("img", { name: "MP3" })).toBeNull();
    expect(h.callsOf("plugin:dialog|confirm")).toEqual([]);
  });

  it("hands Download to the root", async () => {
    host();
    const { onDownload } = renderGrid({ videos: [video("a")] });
    await waitFor(() => expect(buttons("a")).toContain("Download"));
    fireEvent.click(within(hovered("a")).getByRole("button", { name: "Download" }));
    expect(onDownload).toHaveBeenCalledWith(video("a"));
  });
});

describe("video grid: refreshes", () => {
  it("asks again only when a queue status changes, however many updates arrive", async () => {
    const h = host({ queue: [] });
    const queue = h.hold("get_queue");
    const checks = h.hold("is_video_downloaded");
    renderGrid({ videos: [video("a"), video("b")] });
    await waitFor(() => expect(h.listenerCount("queue-updated")).toBe(1));
    await waitFor(() => expect(queue.pending).toHaveLength(1));
    await waitFor(() => expect(checks.pending).toHaveLength(2));
    await act(async () => queue.pending[0].resolve([{ video_id: "a", status: "Queued" }]));
    await act(async () => {
      for (const p of [...checks.pending]) p.resolve(false);
    });
    await waitFor(() => expect(buttons("a")).toEqual(["Play Video", "(Queued)"]));
    const asked = h.callsOf("is_video_downloaded").length;

    // Progress lines: the queue is read (one read in flight, one after it), nothing else.
    const progress = (line) => [{ video_id: "a", status: "Downloading", progress: line }];
    for (let i = 0; i < 100; i++) act(() => h.emit("queue-updated"));
    await waitFor(() => expect(queue.pending).toHaveLength(1));
    await act(async () => queue.pending[0].resolve(progress("1%")));
    // Queued -> Downloading is a change of status: one round.
    await waitFor(() => expect(checks.pending).toHaveLength(2));
    await act(async () => {
      for (const p of [...checks.pending]) p.resolve(false);
    });
    await waitFor(() => expect(queue.pending).toHaveLength(1));
    await act(async () => queue.pending[0].resolve(progress("2%")));
    for (let i = 0; i < 20; i++) {
      act(() => h.emit("queue-updated"));
      await waitFor(() => expect(queue.pending).toHaveLength(1));
      await act(async () => queue.pending[0].resolve(progress(`${i + 3}%`)));
    }
    await new Promise((r) => setTimeout(r, 50));
    expect(h.callsOf("is_video_downloaded")).toHaveLength(asked + 2);
    expect(buttons("a")).toEqual(["Play Video", "(Downloading...)"]);

    // Completed: the file is there now.
    h.release("is_video_downloaded");
    h.answer("is_video_downloaded", ({ videoId }) => videoId === "a");
    h.answer("get_download_path", () => "/d/a.mp4");
    act(() => h.emit("queue-updated"));
    await waitFor(() => expect(queue.pending).toHaveLength(1));
    await act(async () => queue.pending[0].resolve([{ video_id: "a", status: "Completed" }]));
    await waitFor(() => expect(h.callsOf("get_download_path")).toHaveLength(1));
    expect(h.callsOf("is_video_downloaded")).toHaveLength(asked + 4);
    // ... and the MP3 refresh follows the round.
    await waitFor(() => expect(h.callsOf("has_mp3_file")).toEqual([{ videoId: "a" }]));
  });

  it("never lets the answer for an older list replace the newer one", async () => {
    const h = host();
    const checks = h.hold("is_video_downloaded");
    const { rerender } = renderGrid({ videos: [video("old")] });
    await waitFor(() => expect(checks.pending).toHaveLength(1));
    const props = {
      isLoading: false,
      loadProgress: null,
      offlineMode: true,
      onDownload: vi.fn(),
      onPlayVideo: vi.fn(),
    };
    rerender(<VideoGrid videos={[video("new")]} {...props} />);
    await waitFor(() => expect(checks.pending).toHaveLength(2));
    const [oldCheck, newCheck] = checks.pending;
    h.release("is_video_downloaded");
    await act(async () => newCheck.resolve(true));
    await waitFor(() => expect(card("new")).not.toBeNull());
    await act(async () => oldCheck.resolve(true));
    await new Promise((r) => setTimeout(r, 10));
    // The overtaken run would have replaced the set with {old}, hiding "new" offline.
    expect(card("new")).not.toBeNull();
  });

  it("drops its subscription when it goes", async () => {
    const h = host();
    const { unmount } = renderGrid({ videos: [video("a")] });
    await waitFor(() => expect(h.listenerCount("queue-updated")).toBe(1));
    unmount();
    expect(h.listenerCount("queue-updated")).toBe(0);
  });
});
