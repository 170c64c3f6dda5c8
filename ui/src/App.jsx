import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "./lib/api.js";
import { useHostEvent } from "./lib/useHostEvent.js";
import Sidebar from "./components/Sidebar.jsx";
import SettingsDialog from "./components/SettingsDialog.jsx";
import VideoGrid from "./components/VideoGrid.jsx";
import QueueView from "./components/QueueView.jsx";
import BrowserView from "./components/PageBrowser.jsx";
import QualityDialog from "./components/QualityDialog.jsx";
import VideoPlayer from "./components/VideoPlayer.jsx";

export const OFFLINE_KEY = "vidlarn-offline-mode";

const ALL = { kind: "all", id: null };

function readOfflineMode() {
  try {
    return window.localStorage.getItem(OFFLINE_KEY) === "true";
  } catch {
    return false;
  }
}

// A publication date as a time for sorting; a missing or unreadable date counts as 0.
function pubTime(video) {
  if (!video.pub_date) return 0;
  const t = Date.parse(video.pub_date);
  return Number.isNaN(t) ? 0 : t;
}

function isActive(item) {
  return item.status === "Queued" || item.status === "Downloading";
}

function mentionsDownloadDirectory(e) {
  const text = String(e);
  return (
    text.includes("Download directory not set") ||
    text.includes("Please configure it in settings") ||
    text.includes("download directory")
  );
}

export default function App() {
  const [channels, setChannelsState] = useState([]);
  const [playlists, setPlaylistsState] = useState([]);
  // Which main view is shown: all, channel, playlist, queue, adhoc or browser (never two).
  const [selection, setSelectionState] = useState(ALL);
  const [videos, setVideos] = useState([]);
  const [videoChannelMap, setVideoChannelMapState] = useState(() => new Map());
  const [isLoading, setIsLoading] = useState(false);
  const [loadProgress, setLoadProgress] = useState(null);
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const [isQualityOpen, setIsQualityOpen] = useState(false);
  const [qualityVideo, setQualityVideo] = useState(null);
  const [playerTarget, setPlayerTarget] = useState(null);
  const [queueCount, setQueueCount] = useState(0);
  const [offlineMode, setOfflineMode] = useState(readOfflineMode);

  // Async handlers read the newest values through these, set together with the state so that a
  // handler that goes on after an await sees what it has just loaded.
  const channelsRef = useRef(channels);
  const playlistsRef = useRef(playlists);
  const selectionRef = useRef(selection);
  const videoChannelMapRef = useRef(videoChannelMap);
  // The channel (or playlist) id and title under which the quality dialog queues.
  const quality = useRef({ id: "", name: "" });

  // The number of the newest list load: only that load may change what is shown.
  const loadToken = useRef(0);
  // Set while the shown list may not be the one the selection asks for: a view load started
  // and has not finished.
  const viewStale = useRef(false);
  // Queue-count answers are applied newest request first; an older answer arriving late is
  // dropped.
  const queueAsked = useRef(0);
  const queueApplied = useRef(0);

  const setChannels = (list) => {
    channelsRef.current = list;
    setChannelsState(list);
  };
  const setPlaylists = (list) => {
    playlistsRef.current = list;
    setPlaylistsState(list);
  };
  const setSelection = (next) => {
    const prev = selectionRef.current;
    if (prev.kind === next.kind && prev.id === next.id) return;
    selectionRef.current = next;
    setSelectionState(next);
  };
  const setVideoChannelMap = (map) => {
    videoChannelMapRef.current = map;
    setVideoChannelMapState(map);
  };

  const beginLoad = (record) => {
    const token = ++loadToken.current;
    setIsLoading(true);
    setLoadProgress(record);
    return token;
  };
  const holds = (token) => loadToken.current === token;
  const endLoad = (token) => {
    if (!holds(token)) return;
    setIsLoading(false);
    setLoadProgress(null);
  };
  const progressFor = (token) => (payload) => {
    if (holds(token)) setLoadProgress(payload);
  };

  // ---- list loads ----

  const loadChannels = async () => {
    try {
      setChannels(await api.getChannels());
    } catch (e) {
      console.error("Failed to load channels", e);
    }
  };

  const loadPlaylists = async () => {
    try {
      setPlaylists(await api.getPlaylists());
    } catch (e) {
      console.error("Failed to load playlists", e);
    }
  };

  const refreshQueueCount = async () => {
    const asked = ++queueAsked.current;
    try {
      const items = await api.getQueue();
      if (asked < queueApplied.current) return;
      queueApplied.current = asked;
      setQueueCount(items.filter(isActive).length);
    } catch (e) {
      console.error("Failed to load queue count", e);
    }
  };

  const showList = (token, list, map) => {
    setVideos(list);
    setVideoChannelMap(map);
    if (holds(token)) viewStale.current = false;
  };

  const loadChannelView = async (channelId) => {
    viewStale.current = true;
    const token = beginLoad({
      phase: "Loading",
      message: "Starting video load.",
      current: 0,
      total: 0,
    });
    try {
      const channel = channelsRef.current.find((c) => c.id === channelId);
      if (!channel) return;
      const list = await api.getVideos(channel.url, progressFor(token));
      if (!holds(token)) return;
      showList(token, list, new Map(list.map((v) => [v.id, channel.id])));
    } catch (e) {
      console.error("Failed to load videos", e);
    } finally {
      if (holds(token)) viewStale.current = false;
      endLoad(token);
    }
  };

  const loadAllView = async () => {
    viewStale.current = true;
    const followed = channelsRef.current;
    const token = beginLoad({
      phase: "Loading all channels",
      message: "Loading videos from saved channels.",
      current: 0,
      total: followed.length,
    });
    const advance = () => {
      if (holds(token)) setLoadProgress((p) => (p ? { ...p, current: p.current + 1 } : p));
    };
    try {
      const [perChannel, adhoc] = await Promise.all([
        Promise.all(
          followed.map((channel) =>
            api.getVideos(channel.url).then(
              (list) => {
                advance();
                return list;
              },
              (e) => {
                advance();
                console.error(`Failed to load videos for channel ${channel.title}:`, e);
                return [];
              },
            ),
          ),
        ),
        api.getAdhocDownloads().catch((e) => {
          console.error("Failed to load ad-hoc downloads", e);
          return [];
        }),
      ]);
      if (!holds(token)) return;
      const list = [];
      const map = new Map();
      followed.forEach((channel, i) => {
        for (const v of perChannel[i]) {
          list.push(v);
          map.set(v.id, channel.id);
        }
      });
      list.push(...adhoc);
      const sorted = list
        .map((v, i) => [v, pubTime(v), i])
        .sort((a, b) => b[1] - a[1] || a[2] - b[2])
        .map(([v]) => v);
      showList(token, sorted, map);
    } catch (e) {
      console.error("Failed to load all videos", e);
    } finally {
      if (holds(token)) viewStale.current = false;
      endLoad(token);
    }
  };

  const loadPlaylistView = async (playlistId) => {
    viewStale.current = true;
    const token = beginLoad({
      phase: "Loading playlist",
      message: "Loading playlist videos.",
      current: 0,
      total: 0,
    });
    try {
      const playlist = playlistsRef.current.find((p) => p.id === playlistId);
      if (!playlist) return;
      const list = await api.getPlaylistVideos(playlist.url);
      if (!holds(token)) return;
      showList(token, list, new Map());
    } catch (e) {
      console.error("Failed to load playlist videos", e);
    } finally {
      if (holds(token)) viewStale.current = false;
      endLoad(token);
    }
  };

  const loadAdhocView = async () => {
    viewStale.current = true;
    const token = beginLoad({
      phase: "Loading downloads",
      message: "Loading ad-hoc downloads.",
      current: 0,
      total: 0,
    });
    try {
      const list = await api.getAdhocDownloads();
      if (!holds(token)) return;
      showList(token, list, new Map());
    } catch (e) {
      console.error("Failed to load ad-hoc downloads", e);
    } finally {
      if (holds(token)) viewStale.current = false;
      endLoad(token);
    }
  };

  const clearMainList = () => {
    loadToken.current++;
    viewStale.current = false;
    setIsLoading(false);
    setLoadProgress(null);
    setVideos([]);
    setVideoChannelMap(new Map());
  };

  // The view rule: load (or clear) what the current selection shows.
  const showSelection = () => {
    const s = selectionRef.current;
    switch (s.kind) {
      case "queue":
      case "browser":
        clearMainList();
        return Promise.resolve();
      case "adhoc":
        return loadAdhocView();
      case "playlist":
        return loadPlaylistView(s.id);
      case "channel":
        return loadChannelView(s.id);
      default:
        return loadAllView();
    }
  };

  // ---- refreshes ----

  // After a refresh of a list that is not shown: when the refresh cut short the load of the
  // shown list, load that again, so the view does not keep an older list.
  const reloadIfStale = async (token) => {
    if (holds(token) && viewStale.current) await showSelection();
  };

  const onRefreshChannel = async (address) => {
    const token = beginLoad({
      phase: "Refreshing channel",
      message: "Starting channel refresh.",
      current: 0,
      total: 0,
    });
    try {
      const list = await api.refreshChannelVideos(address, progressFor(token));
      if (!holds(token)) return;
      const channel = channelsRef.current.find((c) => c.url === address);
      if (!channel) return;
      const s = selectionRef.current;
      if (s.kind === "channel" && s.id === channel.id) {
        showList(token, list, new Map(list.map((v) => [v.id, channel.id])));
      } else if (s.kind === "all") {
        await loadAllView();
      }
    } catch (e) {
      console.error("Failed to refresh channel", e);
    } finally {
      await reloadIfStale(token);
      endLoad(token);
    }
  };

  const onRefreshPlaylist = async (address) => {
    const token = beginLoad({
      phase: "Refreshing playlist",
      message: "Loading playlist videos.",
      current: 0,
      total: 0,
    });
    try {
      const list = await api.refreshPlaylistVideos(address);
      if (!holds(token)) return;
      const playlist = playlistsRef.current.find((p) => p.url === address);
      if (!playlist) return;
      const s = selectionRef.current;
      if (s.kind === "playlist" && s.id === playlist.id) showList(token, list, new Map());
    } catch (e) {
      console.error("Failed to refresh playlist", e);
    } finally {
      await reloadIfStale(token);
      endLoad(token);
    }
  };

  // ---- library ----

  const onAddChannel = async (address) => {
    await api.addChannel(address);
    await loadChannels();
    if (selectionRef.current.kind === "all") await loadAllView();
  };

  const onRemoveChannel = async (id) => {
    await api.removeChannel(id);
    const s = selectionRef.current;
    if (s.kind === "channel" && s.id === id) setSelection(ALL);
    await loadChannels();
  };

  const onAddPlaylist = async (address) => {
    await api.addPlaylist(address);
    await loadPlaylists();
  };

  const onRemovePlaylist = async (id) => {
    await api.removePlaylist(id);
    const s = selectionRef.current;
    if (s.kind === "playlist" && s.id === id) setSelection(ALL);
    await loadPlaylists();
  };

  // ---- downloads; each resolves to whether something was queued and never fails ----

  const openQuality = (video, id, name) => {
    quality.current = { id, name };
    setQualityVideo(video);
    setIsQualityOpen(true);
  };

  // Reads the settings; null (and the settings dialog opened) when no download folder is set.
  const settingsWithFolder = async () => {
    const settings = await api.getSettings();
    if (!settings || !settings.download_directory) {
      setIsSettingsOpen(true);
      return null;
    }
    return settings;
  };

  const onDownload = async (video) => {
    let settings;
    try {
      settings = await settingsWithFolder();
    } catch (e) {
      console.error("Failed to check settings", e);
      setIsSettingsOpen(true);
      return false;
    }
    if (!settings) return false;
    const pick = settings.enable_quality_selection === true;
    try {
      const s = selectionRef.current;
      const playlist =
        s.kind === "playlist" ? playlistsRef.current.find((p) => p.id === s.id) : null;
      if (playlist) {
        if (pick) {
          openQuality(video, playlist.id, playlist.title);
          return false;
        }
        await api.addToQueue(video.id, video.link, video.title, playlist.id, playlist.title);
        refreshQueueCount();
        return true;
      }
      const channelId = s.kind === "channel" ? s.id : videoChannelMapRef.current.get(video.id);
      const channel = channelId ? channelsRef.current.find((c) => c.id === channelId) : null;
      if (!channel) {
        await api.addDirectToQueue(video.link);
        refreshQueueCount();
        return true;
      }
      if (pick) {
        openQuality(video, channel.id, channel.title);
        return false;
      }
      await api.addToQueue(video.id, video.link, video.title, channel.id, channel.title);
      refreshQueueCount();
      return true;
    } catch (e) {
      console.error("Failed to add to queue", e);
      return false;
    }
  };

  const onDownloadStart = async (video, formatId) => {
    const { id, name } = quality.current;
    if (!id || !name) {
      console.error("Channel/playlist info not found");
      return false;
    }
    try {
      await api.addToQueue(video.id, video.link, video.title, id, name, formatId);
      refreshQueueCount();
      return true;
    } catch (e) {
      console.error("Failed to add to queue", e);
      return false;
    }
  };

  const findChannelByUrl = async (address) =>
    (await api.getChannels()).find((c) => c.url === address) ?? null;

  // The page browser's download: follows the video's channel first, then queues under it.
  const onDownloadVideo = async (video, channelAddress) => {
    try {
      const settings = await settingsWithFolder();
      if (!settings) return false;
      let channel = null;
      if (channelAddress) {
        try {
          channel = await api.addChannel(channelAddress);
          await loadChannels();
        } catch (e) {
          console.log("Channel might already exist, trying to find it:", e);
          channel = await findChannelByUrl(channelAddress);
          if (!channel) {
            await loadChannels();
            channel = await findChannelByUrl(channelAddress);
          }
        }
      }
      if (settings.enable_quality_selection === true && channel) {
        openQuality(video, channel.id, channel.title);
        return false;
      }
      if (channel) {
        await api.addToQueue(video.id, video.link, video.title, channel.id, channel.title);
      } else {
        console.warn("Could not find channel, adding as ad-hoc download");
        await api.addDirectToQueue(video.link);
      }
      refreshQueueCount();
      return true;
    } catch (e) {
      console.error("Failed to download video", e);
      if (mentionsDownloadDirectory(e)) setIsSettingsOpen(true);
      return false;
    }
  };

  // The sidebar's video form: a failure to queue goes back to the form.
  const onAddDirectToQueue = async (address) => {
    try {
      if (!(await settingsWithFolder())) return;
    } catch (e) {
      console.error("Failed to check settings", e);
      setIsSettingsOpen(true);
      return;
    }
    try {
      await api.addDirectToQueue(address);
    } catch (e) {
      console.error("Failed to add to queue", e);
      throw e;
    }
    refreshQueueCount();
  };

  const onPlayVideo = useCallback((video, path) => setPlayerTarget({ video, path }), []);

  // ---- start ----

  useEffect(() => {
    try {
      window.localStorage.setItem(OFFLINE_KEY, String(offlineMode));
    } catch (e) {
      console.error("Failed to save offline mode to localStorage:", e);
    }
  }, [offlineMode]);

  useEffect(() => {
    loadChannels();
    loadPlaylists();
    refreshQueueCount();
    // The handlers read refs only; they are the same for the whole life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useHostEvent("queue-updated", () => refreshQueueCount());

  useEffect(() => {
    showSelection();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selection, channels, playlists]);

  const main =
    selection.kind === "queue" ? (
      <QueueView />
    ) : selection.kind === "browser" ? (
      <BrowserView
        onPlayVideo={onPlayVideo}
        onAddChannel={onAddChannel}
        onDownloadVideo={onDownloadVideo}
      />
    ) : (
      <VideoGrid
        videos={videos}
        isLoading={isLoading}
        loadProgress={loadProgress}
        offlineMode={offlineMode}
        onDownload={onDownload}
        onPlayVideo={onPlayVideo}
      />
    );

  return (
    <div className="flex h-full w-full overflow-hidden bg-black font-sans text-white">
      <Sidebar
        channels={channels}
        playlists={playlists}
        selectedChannelId={selection.kind === "channel" ? selection.id : null}
        selectedPlaylistId={selection.kind === "playlist" ? selection.id : null}
        isQueueSelected={selection.kind === "queue"}
        isAdhocSelected={selection.kind === "adhoc"}
        isBrowserSelected={selection.kind === "browser"}
        queueCount={queueCount}
        offlineMode={offlineMode}
        onSelectChannel={(id) => setSelection(id == null ? ALL : { kind: "channel", id })}
        onSelectPlaylist={(id) => setSelection({ kind: "playlist", id })}
        onSelectQueue={() => {
          setSelection({ kind: "queue", id: null });
          refreshQueueCount();
        }}
        onSelectAdhoc={() => setSelection({ kind: "adhoc", id: null })}
        onSelectBrowser={() => setSelection({ kind: "browser", id: null })}
        onAddChannel={onAddChannel}
        onAddPlaylist={onAddPlaylist}
        onRemoveChannel={onRemoveChannel}
        onRemovePlaylist={onRemovePlaylist}
        onRefreshChannel={onRefreshChannel}
        onRefreshPlaylist={onRefreshPlaylist}
        onAddDirectToQueue={onAddDirectToQueue}
        onOpenSettings={() => setIsSettingsOpen(true)}
        onOfflineModeChange={setOfflineMode}
      />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden">{main}</main>
      {isSettingsOpen && <SettingsDialog onClose={() => setIsSettingsOpen(false)} />}
      {isQualityOpen && qualityVideo && (
        <QualityDialog
          video={qualityVideo}
          onClose={() => {
            setIsQualityOpen(false);
            setQualityVideo(null);
          }}
          onDownloadStart={onDownloadStart}
          onOpenSettings={() => {
            setIsQualityOpen(false);
            setIsSettingsOpen(true);
          }}
        />
      )}
      {playerTarget && (
        <VideoPlayer
          videoPath={playerTarget.path}
          videoId={playerTarget.video.id}
          videoTitle={playerTarget.video.title}
          onClose={() => setPlayerTarget(null)}
        />
      )}
    </div>
  );
}
