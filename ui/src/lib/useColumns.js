// How many columns the video grid's CSS gives it at the window's width (GRID_COLUMNS_CLASS:
// one, two from 768 px, three from 1024 px, four from 1280 px), so the windowed grid can cut
// its cards into rows of that many.
import { useSyncExternalStore } from "react";

const BREAKPOINTS = ["(min-width: 768px)", "(min-width: 1024px)", "(min-width: 1280px)"];

function queries() {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return [];
  return BREAKPOINTS.map((q) => window.matchMedia(q));
}

function columns() {
  return 1 + queries().filter((q) => q.matches).length;
}

function subscribe(onChange) {
  const list = queries();
  for (const q of list) q.addEventListener("change", onChange);
  return () => {
    for (const q of list) q.removeEventListener("change", onChange);
  };
}

export function useColumns() {
  return useSyncExternalStore(subscribe, columns);
}
