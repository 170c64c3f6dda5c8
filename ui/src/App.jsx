// The root: the sidebar, the main view the selection asks for, and the overlays. The state and
// its rules live in the feature hooks composed here.
import { useCallback, useState } from "react";
import Sidebar from "./features/library/Sidebar.jsx";
import { libraryActions } from "./features/library/libraryActions.js";
import { useLibrary } from "./features/library/useLibrary.js";
import { ALL, useMainList } from "./features/mainList/useMainList.js";
import VideoGrid from "./features/mainList/VideoGrid.jsx";
import QueueView from "./features/queue/QueueView.jsx";
import { useQueueCount } from "./features/queue/useQueue.js";
import BrowserView from "./features/browser/PageBrowser.jsx";
import QualityDialog from "./features/queueing/QualityDialog.jsx";
import { useQueueing } from "./features/queueing/useQueueing.js";
import VideoPlayer from "./features/player/VideoPlayer.jsx";
import SettingsDialog from "./features/settings/SettingsDialog.jsx";
import { useOfflineMode } from "./features/settings/useOfflineMode.js";

export { OFFLINE_KEY } from "./features/settings/useOfflineMode.js";

export default function App() {
  const [offlineMode, setOfflineMode] = useOfflineMode();
  const library = useLibrary();
  const queue = useQueueCount();
  const mainList = useMainList(library);
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setIsSettingsOpen(true), []);
  const queueing = useQueueing({ library, mainList, openSettings });
  const follow = libraryActions(library, mainList);
  const [playerTarget, setPlayerTarget] = useState(null);
  const onPlayVideo = useCallback((video, path) => setPlayerTarget({ video, path }), []);

  const { selection, select } = mainList;
  const main =
    selection.kind === "queue" ? (
      <QueueView />
    ) : selection.kind === "browser" ? (
      <BrowserView
        onPlayVideo={onPlayVideo}
        onAddChannel={follow.onAddChannel}
        onDownloadVideo={queueing.onDownloadVideo}
      />
    ) : (
      <VideoGrid
        videos={mainList.videos}
        isLoading={mainList.isLoading}
        loadProgress={mainList.loadProgress}
        offlineMode={offlineMode}
        onDownload={queueing.onDownload}
        onPlayVideo={onPlayVideo}
      />
    );

  return (
    <div className="flex h-full w-full overflow-hidden bg-black font-sans text-white">
      <Sidebar
        channels={library.channels}
        playlists={library.playlists}
        selectedChannelId={selection.kind === "channel" ? selection.id : null}
        selectedPlaylistId={selection.kind === "playlist" ? selection.id : null}
        isQueueSelected={selection.kind === "queue"}
        isAdhocSelected={selection.kind === "adhoc"}
        isBrowserSelected={selection.kind === "browser"}
        queueCount={queue.count}
        offlineMode={offlineMode}
        onSelectChannel={(id) => select(id == null ? ALL : { kind: "channel", id })}
        onSelectPlaylist={(id) => select({ kind: "playlist", id })}
        onSelectQueue={() => {
          select({ kind: "queue", id: null });
          queue.refresh();
        }}
        onSelectAdhoc={() => select({ kind: "adhoc", id: null })}
        onSelectBrowser={() => select({ kind: "browser", id: null })}
        {...follow}
        onRefreshChannel={mainList.refreshChannel}
        onRefreshPlaylist={mainList.refreshPlaylist}
        onAddDirectToQueue={queueing.onAddDirectToQueue}
        onOpenSettings={openSettings}
        onOfflineModeChange={setOfflineMode}
      />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden">{main}</main>
      {isSettingsOpen && <SettingsDialog onClose={() => setIsSettingsOpen(false)} />}
      {queueing.qualityDialog && <QualityDialog {...queueing.qualityDialog} />}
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
