import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import BrowserView from "./PageBrowser.jsx";
import { fail, installFakeHost } from "../../test/fakeHost.js";

const video = (id) => ({
  id,
  title: `Found ${id}`,
  link: `https://www.youtube.com/watch?v=${id}`,
  thumbnail: null,
});

// Answers every query with one video named after the query.
const byQuery = ({ url }) => [video(url.replace(/[^a-z0-9]/gi, ""))];

function open(props = {}) {
  const handlers = {
    onPlayVideo: vi.fn(),
    onAddChannel: vi.fn(async () => {}),
    onDownloadVideo: vi.fn(async () => true),
  };
  render(<BrowserView {...handlers} {...props} />);
  return handlers;
}

const field = () => screen.getByPlaceholderText("Enter YouTube URL, channel, or search query");
const submit = (text) => {
  fireEvent.change(field(), { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: "Go" }));
};
const queries = (host) => host.callsOf("extract_videos_from_page").map((a) => a.url);
const countBox = () => screen.getByRole("combobox", { name: "Number of search results" });
const card = (id) => document.querySelector(`[data-video-id="${id}"]`);

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("page browser: queries and history", () => {
  it("starts on popular, forms queries from the field and moves through the history", async () => {
    const host = installFakeHost({ extract_videos_from_page: byQuery });
    open();
    expect(field()).toHaveValue("popular");
    expect(countBox()).toHaveValue("10");
    await screen.findByText("Found ytsearch10popular");
    expect(screen.getByRole("button", { name: "Back" })).toBeDisabled();

    fireEvent.change(countBox(), { target: { value: "20" } });
    submit("cats");
    await screen.findByText("Found ytsearch20cats");
    expect(field()).toHaveValue("cats");
    submit("www.youtube.com/@chan");
    await screen.findByText("Found httpswwwyoutubecomchan");
    submit("ytsearch50:dogs");
    await screen.findByText("Found ytsearch50dogs");
    expect(countBox()).toHaveValue("50");

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("Found httpswwwyoutubecomchan");
    expect(field()).toHaveValue("https://www.youtube.com/@chan");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("Found ytsearch20cats");
    expect(countBox()).toHaveValue("20");
    // A new query after Back cuts the entries after the current one.
    submit("birds");
    await screen.findByText("Found ytsearch20birds");
    expect(screen.getByRole("button", { name: "Forward" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("Found ytsearch20cats");
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    await screen.findByText("Found ytsearch20birds");
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    await screen.findByText("Found ytsearch20popular");

    expect(queries(host)).toEqual([
      "ytsearch10:popular",
      "ytsearch20:cats",
      "https://www.youtube.com/@chan",
      "ytsearch50:dogs",
      "https://www.youtube.com/@chan",
      "ytsearch20:cats",
      "ytsearch20:birds",
      "ytsearch20:cats",
      "ytsearch20:birds",
      "ytsearch20:popular",
    ]);
  });

  it("loads nothing for the current query again or an empty field", async () => {
    const host = installFakeHost({ extract_videos_from_page: byQuery });
    open();
    await screen.findByText("Found ytsearch10popular");
    submit("popular");
    submit("   ");
    await new Promise((r) => setTimeout(r, 20));
    expect(queries(host)).toEqual(["ytsearch10:popular"]);
    // ...but the repeated query is an entry of its own.
    expect(screen.getByRole("button", { name: "Back" })).toBeEnabled();
  });

  it("shows a typed count outside the selector's options as an extra option", async () => {
    installFakeHost({ extract_videos_from_page: byQuery });
    open();
    submit("ytsearch30:cats");
    await screen.findByText("Found ytsearch30cats");
    expect(countBox()).toHaveValue("30");
    expect(
      within(countBox())
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["10", "20", "50", "100", "30"]);
  });

  it("shows only the current query's answer, however late the earlier one arrives", async () => {
    const host = installFakeHost();
    const answers = host.hold("extract_videos_from_page");
    open();
    await waitFor(() => expect(answers.pending).toHaveLength(1));
    submit("cats");
    await waitFor(() => expect(answers.pending).toHaveLength(2));
    const [popular, cats] = answers.pending;
    await act(async () => cats.resolve([video("cat")]));
    expect(screen.getByText("Found cat")).toBeInTheDocument();
    await act(async () => popular.resolve([video("old")]));
    expect(screen.queryByText("Found old")).toBeNull();
    expect(screen.getByText("Found cat")).toBeInTheDocument();
    // A late failure of an overtaken query leaves no banner either.
    submit("dogs");
    submit("birds");
    await waitFor(() => expect(answers.pending).toHaveLength(2));
    const [dogs, birds] = answers.pending;
    await act(async () => birds.resolve([video("bird")]));
    await act(async () => dogs.reject("Failed to extract videos: ERROR. "));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Found bird")).toBeInTheDocument();
  });

  it.each([
    [[], "No videos found on this page. Try a channel URL, search query, or video URL."],
    [fail("Failed to extract videos: ERROR: x. "), "Failed to extract videos: ERROR: x."],
    [fail(""), "Failed to load videos from page"],
    [
      fail("Failed to extract videos: the home page redirected. "),
      "YouTube homepage is not supported. Please try: - A channel URL (e.g., youtube.com/@channelname) - A search query - A video URL",
    ],
  ])("puts a failed or empty answer in the banner", async (answer, text) => {
    installFakeHost({ extract_videos_from_page: answer });
    open();
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(
      screen.queryByText("No videos found. Try a channel URL, search query, or video URL."),
    ).toBeNull();
  });
});

describe("page browser: card actions", () => {
  it("follows a video's channel and shows the host's failure", async () => {
    const host = installFakeHost({
      extract_videos_from_page: [video("a"), video("b")],
      get_channel_url_from_video: ({ videoUrl }) =>
        videoUrl.endsWith("a")
          ? "https://www.youtube.com/@a/videos"
          : Promise.reject("Could not extract channel URL from video"),
    });
    const { onAddChannel } = open();
    await screen.findByText("Found a");
    fireEvent.click(within(card("a")).getByRole("button", { name: "Add Channel" }));
    expect(within(card("a")).getByRole("button", { name: "Adding Channel..." })).toBeDisabled();
    await waitFor(() =>
      expect(onAddChannel).toHaveBeenCalledWith("https://www.youtube.com/@a/videos"),
    );
    fireEvent.click(within(card("b")).getByRole("button", { name: "Add Channel" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Could not extract channel URL from video",
    );
    expect(within(card("b")).getByRole("button", { name: "Add Channel" })).toBeEnabled();
    await waitFor(
      () => expect(within(card("a")).getByRole("button", { name: "Add Channel" })).toBeEnabled(),
      { timeout: 2000 },
    );
    expect(host.callsOf("get_channel_url_from_video")).toHaveLength(2);
  });

  it("downloads under the video's channel and stays busy until the queue ends it", async () => {
    let queue = [];
    const host = installFakeHost({
      extract_videos_from_page: [video("a")],
      get_channel_url_from_video: "https://www.youtube.com/@a/videos",
      get_queue: () => queue,
    });
    const { onAddChannel, onDownloadVideo, onPlayVideo } = open();
    await screen.findByText("Found a");
    fireEvent.click(within(card("a")).getByRole("button", { name: "Play Video" }));
    expect(onPlayVideo).toHaveBeenCalledWith(video("a"), video("a").link);
    fireEvent.click(within(card("a")).getByRole("button", { name: "Download Video" }));
    fireEvent.click(within(card("a")).getByRole("button", { name: "Download Video" }));
    await waitFor(() =>
      expect(onDownloadVideo).toHaveBeenCalledWith(video("a"), "https://www.youtube.com/@a/videos"),
    );
    expect(onDownloadVideo).toHaveBeenCalledTimes(1);
    expect(onAddChannel).toHaveBeenCalledWith("https://www.youtube.com/@a/videos");
    queue = [{ video_id: "a", status: "Queued" }];
    act(() => host.emit("queue-updated"));
    await waitFor(() =>
      expect(within(card("a")).getByRole("button", { name: "Queued" })).toBeDisabled(),
    );
    queue = [{ video_id: "a", status: "Completed" }];
    act(() => host.emit("queue-updated"));
    await waitFor(() =>
      expect(within(card("a")).getByRole("button", { name: "Downloaded" })).toBeEnabled(),
    );
    expect(within(card("a")).getByRole("img", { name: "Downloaded" })).toBeInTheDocument();
  });

  it("frees the card when nothing was queued or the download failed", async () => {
    installFakeHost({
      extract_videos_from_page: [video("a"), video("b")],
      get_channel_url_from_video: ({ videoUrl }) => (videoUrl.endsWith("a") ? "" : "https://c"),
    });
    const onDownloadVideo = vi.fn(async (v) => {
      if (v.id === "b") throw "Download directory not set. Please configure it in settings.";
      return false;
    });
    open({ onDownloadVideo });
    await screen.findByText("Found a");
    fireEvent.click(within(card("a")).getByRole("button", { name: "Download Video" }));
    await waitFor(() => expect(onDownloadVideo).toHaveBeenCalledWith(video("a"), ""));
    await waitFor(() =>
      expect(within(card("a")).getByRole("button", { name: "Download Video" })).toBeEnabled(),
    );
    fireEvent.click(within(card("b")).getByRole("button", { name: "Download Video" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Download directory not set. Please configure it in settings.",
    );
    expect(within(card("b")).getByRole("button", { name: "Download Video" })).toBeEnabled();
  });
});
