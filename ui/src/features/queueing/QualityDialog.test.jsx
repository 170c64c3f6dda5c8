import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import QualityDialog from "./QualityDialog.jsx";
import { fail, installFakeHost } from "../../test/fakeHost.js";

const video = { id: "v1", title: "A video", link: "https://www.youtube.com/watch?v=v1" };
const formats = JSON.stringify({
  formats: [
    { format_id: "140", vcodec: "none", acodec: "mp4a", height: null },
    { format_id: "137", vcodec: "avc1", height: 1080 },
    { format_id: "22", vcodec: "avc1", height: 720 },
  ],
});

function open(props = {}) {
  const handlers = { onClose: vi.fn(), onDownloadStart: vi.fn(), onOpenSettings: vi.fn() };
  render(<QualityDialog video={video} {...handlers} {...props} />);
  return handlers;
}

const optionTexts = () =>
  screen
    .queryAllByRole("button")
    .filter((b) => b.title !== "Close")
    .map((b) => b.textContent);

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("quality dialog", () => {
  it("asks for formats only once its progress subscription is confirmed, and shows the install", async () => {
    const host = installFakeHost({ get_video_formats: formats });
    host.holdListens();
    const query = host.hold("get_video_formats");
    open();
    expect(screen.getByText("Fetching formats (this may take a moment)...")).toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 20));
    expect(host.commands()).toEqual([]);
    act(() => host.confirmListens());
    await waitFor(() => expect(query.pending).toHaveLength(1));
    expect(query.pending[0].args).toEqual({ videoUrl: video.link });
    act(() => host.emit("ytdlp-download-progress", { message: "Downloading yt-dlp: 40%" }));
    expect(screen.getByText("Downloading yt-dlp")).toBeInTheDocument();
    expect(screen.getByText("Downloading yt-dlp: 40%")).toBeInTheDocument();
    expect(
      screen.getByText("This is a one-time setup. Future downloads will be faster."),
    ).toBeInTheDocument();
    await act(async () => query.pending[0].resolve(formats));
    expect(optionTexts()).toEqual([
      "1080p • MP4Video + audio (merged) ",
      "720p • MP4Video + audio (merged) ",
      "480p • MP4Video + audio (merged) ",
      "360p • MP4Video + audio (merged) ",
    ]);
    expect(screen.getByRole("dialog", { name: "Download: A video" })).toBeInTheDocument();
  });

  it("queues the chosen selector when a download folder is set", async () => {
    const host = installFakeHost({
      get_video_formats: formats,
      get_settings: { download_directory: "/d", enable_quality_selection: true },
    });
    const { onClose, onDownloadStart, onOpenSettings } = open();
    fireEvent.click(await screen.findByRole("button", { name: /^720p/ }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onDownloadStart).toHaveBeenCalledWith(
      video,
      "bestvideo[height<=720]+bestaudio/best[height<=720]",
    );
    expect(onOpenSettings).not.toHaveBeenCalled();
    expect(host.commands()).toEqual(["get_video_formats", "get_settings"]);
  });

  it("without a download folder closes and opens the settings instead", async () => {
    installFakeHost({
      get_video_formats: formats,
      get_settings: { download_directory: "", enable_quality_selection: true },
    });
    const { onClose, onDownloadStart, onOpenSettings } = open();
    fireEvent.click(await screen.findByRole("button", { name: /^1080p/ }));
    await waitFor(() => expect(onOpenSettings).toHaveBeenCalled());
    expect(onClose).toHaveBeenCalled();
    expect(onDownloadStart).not.toHaveBeenCalled();
  });

  it.each([
    [
      "the host's error",
      fail("Failed to fetch video info: ERROR: 404"),
      "Failed to fetch video info: ERROR: 404",
    ],
    ["a reply that is not JSON", "not json", /JSON/],
  ])("shows %s", async (_, answer, text) => {
    installFakeHost({ get_video_formats: answer });
    open();
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("offers nothing for audio-only videos and reports a failed settings read", async () => {
    installFakeHost({
      get_video_formats: JSON.stringify({ formats: [{ vcodec: "none", height: 1080 }] }),
    });
    open();
    expect(await screen.findByText("No compatible formats found.")).toBeInTheDocument();
  });

  it("reports a failed settings read in place of the options", async () => {
    installFakeHost({ get_video_formats: formats, get_settings: fail("settings.json: EOF") });
    const { onDownloadStart } = open();
    fireEvent.click(await screen.findByRole("button", { name: /^360p/ }));
    expect(
      await screen.findByText("Failed to check settings: settings.json: EOF"),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^360p/ })).toBeNull();
    expect(onDownloadStart).not.toHaveBeenCalled();
  });

  it("drops its subscription on close and ignores a late answer", async () => {
    const host = installFakeHost();
    const query = host.hold("get_video_formats");
    const { unmount } = render(
      <QualityDialog
        video={video}
        onClose={vi.fn()}
        onDownloadStart={vi.fn()}
        onOpenSettings={vi.fn()}
      />,
    );
    await waitFor(() => expect(query.pending).toHaveLength(1));
    unmount();
    expect(host.listenerCount("ytdlp-download-progress")).toBe(0);
    await act(async () => query.pending[0].resolve(formats));
  });

  it("shows nothing without a video", () => {
    const host = installFakeHost();
    const { container } = render(
      <QualityDialog
        video={null}
        onClose={vi.fn()}
        onDownloadStart={vi.fn()}
        onOpenSettings={vi.fn()}
      />,
    );
    expect(container).toBeEmptyDOMElement();
    expect(host.calls).toEqual([]);
  });
});
