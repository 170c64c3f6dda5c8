import { describe, expect, it, vi } from "vitest";
import { api, dialog, followEvent, fs, isPlaylistUrl, listenEvent, opener } from "./api.js";
import { fail, installFakeHost } from "../test/fakeHost.js";

const flush = () => new Promise((r) => setTimeout(r, 5));

describe("api commands", () => {
  // function, its arguments, the command and the argument object the host receives
  const table = [
    ["addChannel", ["https://s/@a"], "add_channel", { url: "https://s/@a" }],
    ["getChannels", [], "get_channels", {}],
    ["removeChannel", ["UC1"], "remove_channel", { id: "UC1" }],
    [
      "addPlaylist",
      ["https://s/playlist?list=PL1"],
      "add_playlist",
      { url: "https://s/playlist?list=PL1" },
    ],
    ["getPlaylists", [], "get_playlists", {}],
    ["removePlaylist", ["PL1"], "remove_playlist", { id: "PL1" }],
    ["getPlaylistVideos", ["u"], "get_playlist_videos", { url: "u" }],
    ["refreshPlaylistVideos", ["u"], "refresh_playlist_videos", { url: "u" }],
    ["getVideos", ["u"], "get_videos", { url: "u" }],
    ["refreshChannelVideos", ["u"], "refresh_channel_videos", { url: "u" }],
    ["cancelDownload", ["v1"], "cancel_download", { videoId: "v1" }],
    ["getSettings", [], "get_settings", {}],
    ["setDownloadDirectory", ["/d"], "set_download_directory", { directory: "/d" }],
    ["setEnableQualitySelection", [true], "set_enable_quality_selection", { enabled: true }],
    ["isVideoDownloaded", ["v1"], "is_video_downloaded", { videoId: "v1" }],
    ["getDownloadPath", ["v1"], "get_download_path", { videoId: "v1" }],
    ["deleteDownloadedVideo", ["v1"], "delete_downloaded_video", { videoId: "v1" }],
    ["verifyVideoFile", ["v1"], "verify_video_file", { videoId: "v1" }],
    ["getVideoUrl", ["v1"], "get_video_url", { videoId: "v1" }],
    [
      "addToQueue",
      [
        {
          videoId: "v1",
          videoUrl: "https://w",
          videoTitle: "T",
          channelId: "UC1",
          channelName: "Chan",
          formatId: "bestvideo[height<=720]+bestaudio/best[height<=720]",
        },
      ],
      "add_to_queue",
      {
        videoId: "v1",
        videoUrl: "https://w",
        videoTitle: "T",
        channelId: "UC1",
        channelName: "Chan",
        formatId: "bestvideo[height<=720]+bestaudio/best[height<=720]",
      },
    ],
    [
      "addToQueue",
      [
        {
          videoId: "v1",
          videoUrl: "https://w",
          videoTitle: "T",
          channelId: "UC1",
          channelName: "Chan",
        },
      ],
      "add_to_queue",
      {
        videoId: "v1",
        videoUrl: "https://w",
        videoTitle: "T",
        channelId: "UC1",
        channelName: "Chan",
        formatId: null,
      },
    ],
    [
      "addToQueue",
      [
        {
          videoId: "v1",
          videoUrl: "https://w",
          videoTitle: "T",
          channelId: "UC1",
          channelName: "Chan",
          formatId: "",
        },
      ],
      "add_to_queue",
      {
        videoId: "v1",
        videoUrl: "https://w",
        videoTitle: "T",
        channelId: "UC1",
        channelName: "Chan",
        formatId: null,
      },
    ],
    ["getQueue", [], "get_queue", {}],
    ["removeFromQueue", ["v1"], "remove_from_queue", { videoId: "v1" }],
    ["deleteOrphanFiles", [], "delete_orphan_files", {}],
    ["getYtDlpVersion", [], "get_ytdlp_version", {}],
    ["addDirectToQueue", ["https://w"], "add_direct_to_queue", { videoUrl: "https://w" }],
    ["getAdhocDownloads", [], "get_adhoc_downloads", {}],
    [
      "extractVideosFromPage",
      ["ytsearch10:cats"],
      "extract_videos_from_page",
      { url: "ytsearch10:cats" },
    ],
    [
      "getChannelUrlFromVideo",
      ["https://w"],
      "get_channel_url_from_video",
      { videoUrl: "https://w" },
    ],
    ["hasMp3File", ["v1"], "has_mp3_file", { videoId: "v1" }],
    ["getMp3Path", ["v1"], "get_mp3_path", { videoId: "v1" }],
  ];

  it.each(table)("%s sends its command and keys alone", async (fn, args, cmd, sent) => {
    const host = installFakeHost({ [cmd]: "answer" });
    await expect(api[fn](...args)).resolves.toBe("answer");
    expect(host.calls).toEqual([{ cmd, args: sent }]);
  });

  it("passes a host failure through unchanged", async () => {
    installFakeHost({ add_channel: fail("Could not extract channel ID from URL: x") });
    await expect(api.addChannel("x")).rejects.toBe("Could not extract channel ID from URL: x");
  });

  it("parses the formats text and fails with the parse error on bad JSON", async () => {
    const host = installFakeHost({ get_video_formats: '{"formats":[{"height":720}]}' });
    await expect(api.getVideoFormats("https://w")).resolves.toEqual({ formats: [{ height: 720 }] });
    expect(host.calls).toEqual([{ cmd: "get_video_formats", args: { videoUrl: "https://w" } }]);
    host.answer("get_video_formats", "not json");
    await expect(api.getVideoFormats("https://w")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("sends the plugin operations with their argument forms", async () => {
    const host = installFakeHost({
      "plugin:dialog|open": "/picked",
      "plugin:fs|read_file": new Uint8Array([1, 2, 3]).buffer,
    });
    host.answer("plugin:fs|read_file", () => new Uint8Array([1, 2, 3]).buffer);
    await expect(dialog.confirm("Remove A?", "Vidlarn")).resolves.toBe(true);
    await expect(dialog.pickFolder("Select Download Directory")).resolves.toBe("/picked");
    dialog.message("Deleted 0 orphan file(s)");
    await opener.revealItemInDir("/d/a.mp4");
    await expect(fs.readFile("/d/a.mp4")).resolves.toEqual(new Uint8Array([1, 2, 3]));
    expect(host.calls).toEqual([
      {
        cmd: "plugin:dialog|confirm",
        args: { message: "Remove A?", title: "Vidlarn", kind: "warning" },
      },
      {
        cmd: "plugin:dialog|open",
        args: { options: { directory: true, multiple: false, title: "Select Download Directory" } },
      },
      { cmd: "plugin:dialog|message", args: { message: "Deleted 0 orphan file(s)" } },
      { cmd: "plugin:opener|reveal_item_in_dir", args: { paths: ["/d/a.mp4"] } },
      { cmd: "plugin:fs|read_file", args: { path: "/d/a.mp4" } },
    ]);
  });
});

describe("calls that follow an event", () => {
  const progress = {
    phase: "Loading uploads",
    message: "Fetching uploaded videos.",
    current: 0,
    total: 0,
    video_title: null,
  };

  // function, its arguments (the callback last), the command, its arguments, the event, a
  // payload and what reaches the callback
  const table = [
    ["getVideos", ["u"], "get_videos", { url: "u" }, "video-load-progress", progress, progress],
    [
      "refreshChannelVideos",
      ["u"],
      "refresh_channel_videos",
      { url: "u" },
      "video-load-progress",
      progress,
      progress,
    ],
    [
      "downloadVideo",
      ["https://w", "fmt", "v1", "UC1", "Chan", "T"],
      "download_video",
      {
        videoUrl: "https://w",
        formatId: "fmt",
        videoId: "v1",
        channelId: "UC1",
        channelName: "Chan",
        videoTitle: "T",
      },
      "download-progress",
      { line: "[download]  5.0%" },
      "[download]  5.0%",
    ],
    [
      "updateYtDlp",
      [],
      "update_ytdlp",
      {},
      "ytdlp-download-progress",
      { message: "Downloading yt-dlp..." },
      "Downloading yt-dlp...",
    ],
    [
      "downloadVideoDirect",
      ["https://w"],
      "download_video_direct",
      { videoUrl: "https://w" },
      "download-progress",
      { line: "x" },
      "x",
    ],
    [
      "convertVideoToMp3",
      ["v1", "/d/a.mp4"],
      "convert_video_to_mp3",
      { videoId: "v1", videoPath: "/d/a.mp4" },
      "conversion-progress",
      { line: "size=1kB" },
      "size=1kB",
    ],
  ];

  it.each(table)(
    "%s: subscribe, confirmed, call, drop after the answer; nothing after the end",
    async (fn, args, cmd, sent, event, payload, seen) => {
      const host = installFakeHost();
      const call = host.hold(cmd);
      const got = [];
      const done = api[fn](...args, (p) => got.push(p));
      await vi.waitFor(() => expect(call.pending).toHaveLength(1));
      // The command went out only after the host confirmed the subscription.
      expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", cmd]);
      expect(host.calls[0].args).toMatchObject({ event, target: { kind: "Any" } });
      expect(host.calls[1].args).toEqual(sent);
      host.emit(event, payload);
      call.pending[0].resolve(fn === "convertVideoToMp3" ? "/d/a.mp3" : null);
      const result = await done;
      host.emit(event, payload);
      await flush();
      expect(got).toEqual([seen]);
      expect(host.calls[2]).toEqual({ cmd: "plugin:event|unlisten", args: { event, eventId: 1 } });
      expect(host.listenerCount(event)).toBe(0);
      if (fn === "convertVideoToMp3") expect(result).toBe("/d/a.mp3");
      else if (fn === "getVideos" || fn === "refreshChannelVideos") expect(result).toBeNull();
      else expect(result).toBeUndefined();
    },
  );

  it("a failing command still drops its subscription and passes the failure on", async () => {
    const host = installFakeHost({ update_ytdlp: fail("Failed to download yt-dlp: 404") });
    const got = [];
    await expect(api.updateYtDlp((m) => got.push(m))).rejects.toBe(
      "Failed to download yt-dlp: 404",
    );
    host.emit("ytdlp-download-progress", { message: "late" });
    await flush();
    expect(got).toEqual([]);
    expect(host.commands()).toEqual(["update_ytdlp"]);
    expect(host.listenerCount("ytdlp-download-progress")).toBe(0);
  });

  it("getVideos without a callback follows nothing", async () => {
    const host = installFakeHost();
    await api.getVideos("u");
    expect(host.calls).toEqual([{ cmd: "get_videos", args: { url: "u" } }]);
  });

  it("a failed subscription fails the function and sends no command", async () => {
    const host = installFakeHost();
    host.failListens("Command plugin:event|listen not allowed by ACL");
    await expect(api.getVideos("u", () => {})).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen"]);
  });
});

describe("subscriptions", () => {
  it("delivers to the handler until unlisten starts", async () => {
    const host = installFakeHost();
    const seen = [];
    const unlisten = await listenEvent("queue-updated", (e) => seen.push(e.payload));
    host.emit("queue-updated", 1);
    const dropping = unlisten();
    host.emit("queue-updated", 2);
    await dropping;
    expect(seen).toEqual([1]);
    expect(host.calls.at(-1)).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "queue-updated", eventId: 1 },
    });
  });

  it("a subscription stopped before its confirmation sees nothing and is dropped once confirmed", async () => {
    const host = installFakeHost();
    host.holdListens();
    const seen = [];
    const sub = followEvent("queue-updated", (e) => seen.push(e));
    sub.stop();
    // The host already holds the listener and emits to it before confirming.
    host.emit("queue-updated");
    host.confirmListens();
    await sub.confirmed;
    host.emit("queue-updated");
    expect(seen).toEqual([]);
    expect(host.listenerCount("queue-updated")).toBe(0);
  });

  it("rejects calls when the page has no bridge", async () => {
    await expect(api.getSettings()).rejects.toThrow("bridge is not available");
  });
});

describe("isPlaylistUrl", () => {
  it.each([
    ["https://www.youtube.com/playlist?list=PLabc_-1", true],
    ["https://www.youtube.com/watch?v=abc&list=PLx9", true],
    ["https://www.youtube.com/watch?v=abc&list=", false],
    ["https://www.youtube.com/watch?v=abc&playlist=PLx", false],
    ["https://www.youtube.com/@chan", false],
    ["list=PL1", false],
  ])("%s → %s", (text, expected) => {
    expect(isPlaylistUrl(text)).toBe(expected);
  });
});
