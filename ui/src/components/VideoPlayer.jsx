import { X } from "lucide-react";
import IconButton from "./ui/IconButton.jsx";

// Stand-in until the player lands.
export default function VideoPlayer({ videoPath, videoTitle, onClose }) {
  return (
    <div className="fixed inset-0 z-50 flex flex-col bg-black">
      <div className="flex items-center justify-between border-b border-zinc-800 p-4">
        <h2 className="truncate font-medium">{videoTitle}</h2>
        <IconButton icon={X} label="Close" tone="close" size="h-5 w-5" onClick={onClose} />
      </div>
      <div className="flex flex-1 items-center justify-center text-sm text-zinc-500">
        {videoPath}
      </div>
    </div>
  );
}
