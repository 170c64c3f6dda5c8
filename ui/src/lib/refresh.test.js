import { describe, expect, it, vi } from "vitest";
import { createRefresh } from "./refresh.js";
import { deferred } from "../test/fakeHost.js";

const tick = () => new Promise((r) => setTimeout(r, 0));

// A refresh whose runs wait for the test: `runs[i]` settles run i.
function harness() {
  const runs = [];
  const applied = [];
  const r = createRefresh(
    () => {
      const d = deferred();
      runs.push(d);
      return d.promise;
    },
    (v) => applied.push(v),
  );
  return { r, runs, applied };
}

describe("coalesced refresh", () => {
  it("runs one at a time and folds a burst into one more run", async () => {
    const { r, runs, applied } = harness();
    const first = r.request();
    const burst = Array.from({ length: 50 }, () => r.request());
    await tick();
    expect(runs).toHaveLength(1);
    runs[0].resolve("a");
    await first;
    await tick();
    expect(runs).toHaveLength(2);
    runs[1].resolve("b");
    await Promise.all(burst);
    await tick();
    expect(runs).toHaveLength(2);
    expect(applied).toEqual(["a", "b"]);
    await r.idle();
  });

  it("drops the answer of a run overtaken by a restart, even when it arrives last", async () => {
    const { r, runs, applied } = harness();
    r.request();
    await tick();
    const fresh = r.restart();
    await tick();
    expect(runs).toHaveLength(2);
    runs[1].resolve("new list");
    await fresh;
    runs[0].resolve("old list");
    await tick();
    expect(applied).toEqual(["new list"]);
    // The old run's end does not free the slot of the new one or start another run.
    expect(runs).toHaveLength(2);
  });

  it("goes on after a failed run and applies nothing after dispose", async () => {
    const { r, runs, applied } = harness();
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    r.request();
    const next = r.request();
    await tick();
    runs[0].reject(new Error("host gone"));
    await tick();
    expect(runs).toHaveLength(2);
    r.dispose();
    runs[1].resolve("late");
    await next;
    await tick();
    expect(applied).toEqual([]);
    await r.request();
    expect(runs).toHaveLength(2);
    spy.mockRestore();
  });
});
