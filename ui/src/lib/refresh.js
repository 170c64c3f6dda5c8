// A refresh of one kind of view state (download state, queue status, ...) that bursts of
// triggers cannot pile up: at most one run is in flight, and triggers that arrive meanwhile
// collapse into one more run after it. A queued download emits "queue-updated" for every output
// line, so without this a grid of thousands of videos would send thousands of calls per line.
//
// `load()` is called at once, so its host call goes out in the order the caller made it; it reads
// whatever it needs and resolves with a result, and `apply(result)` puts it on screen. A run's
// result is applied only while no newer run has been applied and no `restart()` came after it
// started, so an overtaken answer never replaces a newer one.
export function createRefresh(load, apply) {
  let started = 0; // id of the newest run
  let applied = 0; // id of the newest applied run
  let validFrom = 1; // runs with a smaller id were overtaken by restart()
  let current = 0; // id of the run that holds the slot, 0 when idle
  let queued = null; // { promise, resolve } of the one run waiting for the slot
  let idleWaiters = [];
  let disposed = false;

  function settleIdle() {
    if (current || queued) return;
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const w of waiters) w();
  }

  function launch() {
    const id = ++started;
    current = id;
    const run = new Promise((resolve) => resolve(load()))
      .then(
        (result) => {
          if (!disposed && id >= validFrom && id > applied) {
            applied = id;
            apply(result);
          }
        },
        (e) => console.error("Refresh failed:", e),
      )
      .then(() => {
        if (current !== id) return; // a restart() took the slot; the newer run goes on
        current = 0;
        if (queued && !disposed) {
          const next = queued;
          queued = null;
          next.resolve(launch());
        } else {
          settleIdle();
        }
      });
    return run;
  }

  return {
    // Asks for a run that starts no earlier than now; resolves once it has settled.
    request() {
      if (disposed) return Promise.resolve();
      if (!current) return launch();
      if (!queued) {
        let resolve;
        const promise = new Promise((r) => (resolve = r));
        queued = { promise, resolve };
      }
      return queued.promise;
    },
    // What the runs read has changed (a new list): drop the answer of any run in flight and
    // start one now.
    restart() {
      if (disposed) return Promise.resolve();
      validFrom = started + 1;
      const run = launch();
      if (queued) {
        queued.resolve(run);
        queued = null;
      }
      return run;
    },
    // Resolves when no run is in flight or queued.
    idle() {
      if (!current && !queued) return Promise.resolve();
      return new Promise((r) => idleWaiters.push(r));
    },
    dispose() {
      disposed = true;
      if (queued) {
        queued.resolve();
        queued = null;
      }
      current = 0;
      settleIdle();
    },
  };
}
