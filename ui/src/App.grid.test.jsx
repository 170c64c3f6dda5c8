// The start as the user sees it: the root with the real video grid.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import App from "./App.jsx";
import { readLibraryEarly } from "./features/library/useLibrary.js";
import { askAllEarly } from "./features/mainList/earlyVideos.js";
import { fail, installFakeHost } from "./test/fakeHost.js";

const EMPTY = "No videos available.";

const chA = {
  id: "UCa",
  title: "Alpha",
  url: "https://www.youtube.com/@alpha",
  description: null,
  image: null,
};
const a1 = {
  id: "a1",
  title: "Title a1",
  link: "https://www.youtube.com/watch?v=a1",
  description: null,
  pub_date: null,
  duration: 60,
  metadata_checked: true,
  thumbnail: null,
  video_kind: "upload",
};

// Records whether the empty text was ever put on the page, however briefly it stayed.
function watchForEmpty() {
  const seen = { empty: document.body.textContent.includes(EMPTY) };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      const nodes = r.type === "characterData" ? [r.target] : [...r.addedNodes];
      if (nodes.some((n) => n.textContent?.includes(EMPTY))) seen.empty = true;
    }
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  return { seen, stop: () => observer.disconnect() };
}

// The start as main.jsx makes it: the lists are asked before the first render.
function startApp() {
  readLibraryEarly();
  askAllEarly();
  render(<App />);
}

// The loading panel's title: the root's own before All's load starts, then All's.
const panelTitle = () => screen.queryByText(/^Loading (videos|all channels)$/)?.textContent;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("start with the real grid", () => {
  it("with a followed channel, shows the loading panel and never the empty text until All is read", async () => {
    const host = installFakeHost();
    const channels = host.hold("get_channels");
    const lists = host.hold("get_videos");
    const watch = watchForEmpty();
    startApp();
    expect(panelTitle()).toBe("Loading videos");
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    expect(panelTitle()).toBe("Loading videos");
    await act(() => channels.pending[0].resolve([chA]));
    await waitFor(() => expect(lists.pending).toHaveLength(1));
    expect(panelTitle()).toBe("Loading all channels");
    expect(watch.seen.empty).toBe(false);

    await act(() => lists.pending[0].resolve([a1]));
    await waitFor(() => expect(panelTitle()).toBeUndefined());
    expect(screen.getByTitle("Title a1")).toBeInTheDocument();
    watch.stop();
    expect(watch.seen.empty).toBe(false);
  });

  it.each([
    ["nothing is followed", {}],
    ["the channels cannot be read", { get_channels: fail("database is locked") }],
    ["the followed channel's list fails", { get_channels: [chA], get_videos: fail("offline") }],
  ])("when %s, the panel goes and the empty text shows", async (_, answers) => {
    installFakeHost(answers);
    startApp();
    await waitFor(() => {
      expect(screen.getByText(EMPTY)).toBeInTheDocument();
      expect(panelTitle()).toBeUndefined();
    });
  });
});
