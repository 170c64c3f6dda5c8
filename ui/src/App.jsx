import { useEffect, useState } from "react";
import { Tv, Settings } from "lucide-react";
import { invoke, listenEvent } from "./lib/api.js";

export default function App() {
  const [settings, setSettings] = useState(null);
  const [error, setError] = useState(null);
  const [queueUpdates, setQueueUpdates] = useState(0);

  useEffect(() => {
    let unlisten = null;
    let gone = false;
    listenEvent("queue-updated", () => setQueueUpdates((n) => n + 1))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.error(e));
    return () => {
      gone = true;
      if (unlisten) unlisten();
    };
  }, []);

  const loadSettings = () => {
    setError(null);
    invoke("get_settings")
      .then(setSettings)
      .catch((e) => setError(String(e)));
  };

  useEffect(loadSettings, []);

  return (
    <div className="flex h-full flex-col bg-neutral-950 text-neutral-100">
      <header className="flex items-center gap-2 border-b border-neutral-800 px-4 py-3">
        <Tv className="h-6 w-6 text-red-600" />
        <h1 className="text-lg font-semibold">Vidlarn</h1>
      </header>
      <main className="flex flex-1 flex-col gap-3 p-4">
        <button
          id="load-settings"
          className="flex w-fit items-center gap-2 rounded bg-neutral-800 px-3 py-1.5 hover:bg-neutral-700"
          onClick={loadSettings}
        >
          <Settings className="h-4 w-4" /> Settings
        </button>
        <pre id="settings" className="text-sm text-neutral-300">
          {settings ? JSON.stringify(settings) : ""}
        </pre>
        {error && (
          <p id="error" className="text-sm text-red-400">
            {error}
          </p>
        )}
        <p id="queue-updates" className="text-sm text-neutral-400">
          Queue updates: {queueUpdates}
        </p>
      </main>
    </div>
  );
}
