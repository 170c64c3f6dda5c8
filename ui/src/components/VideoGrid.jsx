// Stand-in until the video grid lands: the list as plain rows.
export default function VideoGrid({
  videos,
  isLoading,
  loadProgress,
  offlineMode,
  onDownload,
  onPlayVideo,
}) {
  if (isLoading) {
    return (
      <div className="flex flex-1 items-center justify-center text-sm text-zinc-400">
        {loadProgress?.phase ?? "Loading videos"}: {loadProgress?.message ?? "Loading videos..."}
      </div>
    );
  }
  if (videos.length === 0) {
    return (
      <div className="flex flex-1 items-center justify-center text-zinc-500">
        No videos available.
      </div>
    );
  }
  return (
    <ul className="flex-1 overflow-y-auto p-6 text-sm" data-offline={offlineMode}>
      {videos.map((v, i) => (
        <li key={`${v.id}-${i}`} data-video-id={v.id} className="flex gap-2 py-1">
          <span className="flex-1 truncate">{v.title}</span>
          <button onClick={() => onPlayVideo(v, v.link)}>Play Video</button>
          <button onClick={() => onDownload(v)}>Download</button>
        </li>
      ))}
    </ul>
  );
}
