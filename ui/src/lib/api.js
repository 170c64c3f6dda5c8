// The page's one way to the host: every host command, event subscription and plugin operation
// goes through this module. Nothing else touches the bridge the window injects into the top
// frame (window.__VL_IPC__).

function ipc() {
  const bridge = window.__VL_IPC__;
  if (!bridge) throw new Error("the host bridge is not available");
  return bridge;
}

// Calls a host command; resolves with its result (an ArrayBuffer for binary answers) or rejects
// with its error text, unchanged.
export function invoke(cmd, args = {}) {
  try {
    return ipc().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Drops a subscription: the handler sees no event from the moment this is called.
export async function unlistenEvent(event, eventId) {
  const bridge = ipc();
  const handlerId = bridge.listenerHandler(event, eventId);
  if (handlerId !== undefined) bridge.unregisterCallback(handlerId);
  await invoke("plugin:event|unlisten", { event, eventId });
}

// Follows a host event; resolves, once the host has confirmed, with the unsubscribe operation.
export async function listenEvent(event, handler) {
  const bridge = ipc();
  const handlerId = bridge.transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (e) {
    bridge.unregisterCallback(handlerId);
    throw e;
  }
  bridge.rememberListener(event, eventId, handlerId);
  return () => unlistenEvent(event, eventId);
}

// A subscription owned by something that may go away before the host confirms it (a view).
// `stop()` cuts delivery at once, even before the confirmation; the host side is dropped as
// soon as the confirmation arrives.
export function followEvent(event, handler) {
  let stopped = false;
  let unlisten = null;
  const confirmed = listenEvent(event, (e) => {
    if (!stopped) handler(e);
  }).then(
    (u) => {
      if (stopped) return u();
      unlisten = u;
    },
    (e) => console.error(`Failed to follow ${event}:`, e),
  );
  return {
    confirmed,
    stop() {
      if (stopped) return;
      stopped = true;
      if (unlisten) unlisten().catch(() => {});
    },
  };
}

// Runs `call` while following `event`: subscribes first and waits for the confirmation so no
// event of the call is missed, then drops the subscription (without waiting) however the call
// ends. A failed subscription fails the whole and the call is not made.
async function withEvent(event, onEvent, call) {
  let active = true;
  const unlisten = await listenEvent(event, (e) => {
    if (active) onEvent(e.payload);
  });
  try {
    return await call();
  } finally {
    active = false;
    unlisten().catch(() => {});
  }
}

// A playlist address carries a list parameter with an id.
export function isPlaylistUrl(text) {
  return /[?&]list=([a-zA-Z0-9_-]+)/.test(String(text));
}

// One function per host command, in one place with its name and argument keys.
export const api = {
  addChannel: (url) => invoke("add_channel", { url }),
  getChannels: () => invoke("get_channels"),
  removeChannel: (id) => invoke("remove_channel", { id }),
  addPlaylist: (url) => invoke("add_playlist", { url }),
  getPlaylists: () => invoke("get_playlists"),
  removePlaylist: (id) => invoke("remove_playlist", { id }),
  getPlaylistVideos: (url) => invoke("get_playlist_videos", { url }),
  refreshPlaylistVideos: (url) => invoke("refresh_playlist_videos", { url }),
  getVideos: (url, onProgress) =>
    onProgress
      ? withEvent("video-load-progress", onProgress, () => invoke("get_videos", { url }))
      : invoke("get_videos", { url }),
  refreshChannelVideos: (url, onProgress) =>
    onProgress
      ? withEvent("video-load-progress", onProgress, () =>
          invoke("refresh_channel_videos", { url }),
        )
      : invoke("refresh_channel_videos", { url }),
  getVideoFormats: async (videoUrl) => JSON.parse(await invoke("get_video_formats", { videoUrl })),
  downloadVideo: async (
    videoUrl,
    formatId,
    videoId,
    channelId,
    channelName,
    videoTitle,
    onLine,
  ) => {
    await withEvent(
      "download-progress",
      (p) => onLine?.(p.line),
      () =>
        invoke("download_video", {
          videoUrl,
          formatId,
          videoId,
          channelId,
          channelName,
          videoTitle,
        }),
    );
  },
  cancelDownload: (videoId) => invoke("cancel_download", { videoId }),
  getSettings: () => invoke("get_settings"),
  setDownloadDirectory: (directory) => invoke("set_download_directory", { directory }),
  setEnableQualitySelection: (enabled) => invoke("set_enable_quality_selection", { enabled }),
  isVideoDownloaded: (videoId) => invoke("is_video_downloaded", { videoId }),
  getDownloadPath: (videoId) => invoke("get_download_path", { videoId }),
  deleteDownloadedVideo: (videoId) => invoke("delete_downloaded_video", { videoId }),
  verifyVideoFile: (videoId) => invoke("verify_video_file", { videoId }),
  getVideoUrl: (videoId) => invoke("get_video_url", { videoId }),
  // One video under its channel (or playlist); an empty or missing `formatId` is the default.
  addToQueue: ({ videoId, videoUrl, videoTitle, channelId, channelName, formatId }) =>
    invoke("add_to_queue", {
      videoId,
      videoUrl,
      videoTitle,
      channelId,
      channelName,
      formatId: formatId === undefined || formatId === null || formatId === "" ? null : formatId,
    }),
  getQueue: () => invoke("get_queue"),
  removeFromQueue: (videoId) => invoke("remove_from_queue", { videoId }),
  deleteOrphanFiles: () => invoke("delete_orphan_files"),
  updateYtDlp: async (onMessage) => {
    await withEvent(
      "ytdlp-download-progress",
      (p) => onMessage?.(p.message),
      () => invoke("update_ytdlp"),
    );
  },
  getYtDlpVersion: () => invoke("get_ytdlp_version"),
  downloadVideoDirect: async (videoUrl, onLine) => {
    await withEvent(
      "download-progress",
      (p) => onLine?.(p.line),
      () => invoke("download_video_direct", { videoUrl }),
    );
  },
  addDirectToQueue: (videoUrl) => invoke("add_direct_to_queue", { videoUrl }),
  getAdhocDownloads: () => invoke("get_adhoc_downloads"),
  extractVideosFromPage: (url) => invoke("extract_videos_from_page", { url }),
  getChannelUrlFromVideo: (videoUrl) => invoke("get_channel_url_from_video", { videoUrl }),
  convertVideoToMp3: (videoId, videoPath, onLine) =>
    withEvent(
      "conversion-progress",
      (p) => onLine?.(p.line),
      () => invoke("convert_video_to_mp3", { videoId, videoPath }),
    ),
  hasMp3File: (videoId) => invoke("has_mp3_file", { videoId }),
  getMp3Path: (videoId) => invoke("get_mp3_path", { videoId }),
};

// Plugin operations that views call directly.
export const dialog = {
  // Resolves true when the user accepts. The dialog shows its default buttons.
  confirm: (message, title) => invoke("plugin:dialog|confirm", { message, title, kind: "warning" }),
  // Resolves with the chosen folder, or null when the user cancels.
  pickFolder: (title) =>
    invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title } }),
  // A native message box; callers do not wait for it.
  message: (message) => {
    invoke("plugin:dialog|message", { message: String(message) }).catch((e) =>
      console.error("Failed to show message:", e),
    );
  },
};

export const opener = {
  revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }),
};

export const fs = {
  // The file's bytes; the host answers a raw buffer, a list of byte values is taken too.
  readFile: async (path) => new Uint8Array(await invoke("plugin:fs|read_file", { path })),
};

// The text of a failure as the user sees it: a host error is its text, a page error its message.
export function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}
