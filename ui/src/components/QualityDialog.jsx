import Modal from "./ui/Modal.jsx";

// Stand-in until the quality dialog lands.
export default function QualityDialog({ video, onClose, onDownloadStart, onOpenSettings }) {
  void onDownloadStart;
  void onOpenSettings;
  if (!video) return null;
  return (
    <Modal title={`Download: ${video.title}`} titleAttr={video.title} onClose={onClose}>
      <p className="text-sm text-zinc-400">Fetching formats (this may take a moment)...</p>
    </Modal>
  );
}
