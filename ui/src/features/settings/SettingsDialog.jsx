import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Download, FolderOpen, Trash2 } from "lucide-react";
import { api, dialog, errorText } from "../../lib/api.js";
import Button from "../../components/ui/Button.jsx";
import ErrorBox from "../../components/ui/ErrorBox.jsx";
import Modal from "../../components/ui/Modal.jsx";
import Switch from "../../components/ui/Switch.jsx";

function Section({ title, children }) {
  return (
    <section className="space-y-2">
      <h3 className="text-sm font-medium text-zinc-300">{title}</h3>
      {children}
    </section>
  );
}

// A path that wraps only after a separator or at a space: each part is kept whole unless it is
// longer than a line by itself. `tail` is kept whole as well.
function PathText({ path, tail }) {
  const part = (text, key) => (
    <span key={key} className="inline-block max-w-full break-all">
      {text}
    </span>
  );
  const words = path.split(" ").map((word, w) => (
    <span key={w}>
      {w > 0 && " "}
      {word.split(/(?<=[/\\])/).map((text, i) => [i > 0 && <wbr key={`b${i}`} />, part(text, i)])}
    </span>
  ));
  return (
    <>
      {words}
      <wbr />
      {part(tail)}
    </>
  );
}

export default function SettingsDialog({ onClose }) {
  const [directory, setDirectory] = useState("");
  const [qualitySelection, setQualitySelection] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const [cleaning, setCleaning] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [updateMessage, setUpdateMessage] = useState(null);
  const [version, setVersion] = useState(null);

  // The error box comes last in the scrolling body: each new error is brought into view.
  const errorBox = useRef(null);
  useLayoutEffect(() => {
    if (error) errorBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);

  // A folder chosen here is not replaced by the stored one when that answer comes late.
  const picked = useRef(false);
  const messageTimer = useRef(null);
  const clearMessageTimer = () => {
    clearTimeout(messageTimer.current);
    messageTimer.current = null;
  };

  useEffect(() => {
    let open = true;
    (async () => {
      try {
        const settings = await api.getSettings();
        if (!open) return;
        if (!picked.current) setDirectory(settings.download_directory ?? "");
        setQualitySelection(settings.enable_quality_selection === true);
      } catch (e) {
        if (open) setError(errorText(e));
        return;
      }
      try {
        const v = await api.getYtDlpVersion();
        if (open) setVersion(v);
      } catch {
        if (open) setVersion(null);
      }
    })();
    return () => {
      open = false;
      clearMessageTimer();
    };
  }, []);

  const browse = async () => {
    setError(null);
    try {
      const chosen = await dialog.pickFolder("Select Download Directory");
      if (typeof chosen === "string" && chosen !== "") {
        picked.current = true;
        setDirectory(chosen);
      }
    } catch (e) {
      console.error("Failed to select directory", e);
      setError("Failed to select directory: " + errorText(e));
    }
  };

  const save = async () => {
    if (!directory) {
      setError("Please select a download directory");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await api.setDownloadDirectory(directory);
      await api.setEnableQualitySelection(qualitySelection);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const update = async () => {
    clearMessageTimer();
    setUpdating(true);
    setError(null);
    setUpdateMessage("Starting update...");
    try {
      await api.updateYtDlp((message) => setUpdateMessage(message));
      setUpdateMessage("Update completed successfully!");
      clearMessageTimer();
      messageTimer.current = setTimeout(() => {
        messageTimer.current = null;
        setUpdateMessage(null);
      }, 3000);
      try {
        setVersion(await api.getYtDlpVersion());
      } catch {
        setVersion(null);
      }
    } catch (e) {
      setError("Failed to update yt-dlp: " + errorText(e));
      setUpdateMessage(null);
    } finally {
      setUpdating(false);
    }
  };

  const cleanup = async () => {
    if (!directory) {
      setError("Please set download directory first");
      return;
    }
    setCleaning(true);
    setError(null);
    try {
      const count = await api.deleteOrphanFiles();
      dialog.message(`Deleted ${count} orphan file(s)`);
    } catch (e) {
      setError("Failed to delete orphan files: " + errorText(e));
    } finally {
      setCleaning(false);
    }
  };

  return (
    <Modal
      title="Settings"
      onClose={onClose}
      className="max-h-full"
      bodyClassName="min-h-0 flex-1 space-y-6 overflow-y-auto p-4"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" onClick={save} disabled={saving || !directory}>
            {saving ? "Saving..." : "Save"}
          </Button>
        </>
      }
    >
      <Section title="Download Directory">
        <div className="flex gap-2">
          <input
            type="text"
            readOnly
            value={directory}
            placeholder="Select download directory..."
            aria-label="Download Directory"
            className="min-w-0 flex-1 rounded border border-zinc-700 bg-zinc-800 px-3 py-2 text-sm text-white placeholder:text-white/50 focus:outline-none focus:ring-2 focus:ring-red-500"
          />
          <button
            type="button"
            title="Browse"
            aria-label="Browse"
            onClick={browse}
            className="flex shrink-0 items-center justify-center rounded border border-zinc-700 bg-zinc-800 px-3 text-white transition-colors hover:bg-zinc-700"
          >
            <FolderOpen className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
        <p className="text-xs text-zinc-500">
          Videos will be downloaded to:{" "}
          {directory ? <PathText path={`${directory}/`} tail="[Channel Name]/" /> : "Not set"}
        </p>
      </Section>

      <Section title="Enable selection of quality for download">
        <div className="flex items-center gap-3">
          <Switch
            checked={qualitySelection}
            onChange={setQualitySelection}
            label="Enable selection of quality for download"
          />
          <span className="text-sm text-zinc-300">{qualitySelection ? "Enabled" : "Disabled"}</span>
        </div>
        <p className="text-xs text-zinc-500">
          {qualitySelection
            ? "You will be asked to select video quality before downloading"
            : "Videos will be downloaded automatically in the best available quality"}
        </p>
      </Section>

      <Section title="yt-dlp Update">
        <Button variant="secondary" className="w-full" onClick={update} disabled={updating}>
          <Download className="h-4 w-4" aria-hidden="true" />
          {updating ? "Updating..." : "Update yt-dlp to Latest Version"}
        </Button>
        {updateMessage && <p className="text-xs text-blue-400">{updateMessage}</p>}
        <p className="text-xs text-zinc-500">
          {version ? (
            <>
              Current version: <span className="font-mono text-zinc-300">{version}</span>
            </>
          ) : (
            "Version: not available (yt-dlp will download on first use)."
          )}
        </p>
        <p className="text-xs text-zinc-500">
          Downloads and installs the latest version of yt-dlp. This may fix download issues.
        </p>
      </Section>

      <Section title="Cleanup">
        <Button
          variant="secondary"
          className="w-full"
          onClick={cleanup}
          disabled={cleaning || !directory}
        >
          <Trash2 className="h-4 w-4" aria-hidden="true" />
          {cleaning ? "Deleting..." : "Delete Orphan Files (.part, .ytdl)"}
        </Button>
        <p className="text-xs text-zinc-500">
          Removes incomplete download files from the download folder
        </p>
      </Section>

      {error && (
        <div ref={errorBox}>
          <ErrorBox>{error}</ErrorBox>
        </div>
      )}
    </Modal>
  );
}
