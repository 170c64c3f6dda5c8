// Stand-in until the page browser lands.
export default function BrowserView({ onPlayVideo, onAddChannel, onDownloadVideo }) {
  void onPlayVideo;
  void onAddChannel;
  void onDownloadVideo;
  return <div className="flex flex-1 items-center justify-center text-zinc-500">Browser</div>;
}
