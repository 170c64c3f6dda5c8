// Offline mode (the grid shows downloaded videos only), kept in the page's local storage.
import { useEffect, useState } from "react";

export const OFFLINE_KEY = "vidlarn-offline-mode";

function readOfflineMode() {
  try {
    return window.localStorage.getItem(OFFLINE_KEY) === "true";
  } catch {
    return false;
  }
}

export function useOfflineMode() {
  const [offlineMode, setOfflineMode] = useState(readOfflineMode);
  useEffect(() => {
    try {
      window.localStorage.setItem(OFFLINE_KEY, String(offlineMode));
    } catch (e) {
      console.error("Failed to save offline mode to localStorage:", e);
    }
  }, [offlineMode]);
  return [offlineMode, setOfflineMode];
}
