import { useEffect, useRef } from "react";
import { followEvent } from "./api.js";

// Follows a host event while the component is shown. The newest `handler` is called with each
// event object; nothing reaches it once the component has gone, even when the host confirms the
// subscription only afterwards.
export function useHostEvent(event, handler) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    const sub = followEvent(event, (e) => current.current(e));
    return () => sub.stop();
  }, [event]);
}
