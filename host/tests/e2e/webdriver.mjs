// A small WebKitWebDriver client and process keeper for tests and benchmarks of the real window,
// and the setting they share: arguments, a seeded data folder and a loopback stand-in for the
// outside world. Every wait is bounded and every process started here is stopped by its pid.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";

// `--name value` pairs of the command line as { name: value }.
export function parseArgs(argv = process.argv.slice(2)) {
  return Object.fromEntries(
    argv.reduce(
      (acc, a, i, all) =>
        a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc,
      [],
    ),
  );
}

// The program's settings file under `dataHome`, pointing downloads at `downloads`.
export function writeSettings(dataHome, downloads) {
  const dir = path.join(dataHome, "com.olvo.vidlarn");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, "settings.json"),
    JSON.stringify(
      { download_directory: downloads, enable_quality_selection: false },
      null,
      2,
    ),
  );
}

// The outside world (video service, code-hosting site) as a loopback stand-in that has nothing,
// so the program's start-up tasks stay on this machine. Close `server` when done.
export async function serveNothing() {
  const server = http.createServer((req, res) => {
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The environment of a window run: its folders under `tmp`, every outside address at `origin`.
export function windowEnv(tmp, origin) {
  return {
    ...process.env,
    VIDLARN_VIDEO_WEB: origin,
    VIDLARN_VIDEO_THUMBNAILS: origin,
    VIDLARN_VIDEO_AVATARS: origin,
    VIDLARN_CODE_API: origin,
    VIDLARN_CODE_WEB: origin,
    XDG_DATA_HOME: path.join(tmp, "data"),
    XDG_CACHE_HOME: path.join(tmp, "cache"),
    XDG_CONFIG_HOME: path.join(tmp, "config"),
    // No session or accessibility bus: under a bare Xvfb, GTK would start them through X11 and
    // they would outlive the run.
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    NO_AT_BRIDGE: "1",
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The named checks of one test script and the closing "N passed, N failed" line. With
// `stopAtFailure`, the checks after a failed one are skipped (each builds on the one before).
export class Checks {
  constructor({ stopAtFailure = false } = {}) {
    this.results = [];
    this.failed = 0;
    this.stopAtFailure = stopAtFailure;
    this.stopped = false;
  }

  async run(name, fn) {
    if (this.stopped) {
      this.results.push(`skip ${name}`);
      return;
    }
    try {
      await fn();
      this.results.push(`ok   ${name}`);
    } catch (e) {
      this.fail(name, e);
    }
  }

  fail(name, e) {
    this.failed++;
    if (this.stopAtFailure) this.stopped = true;
    this.results.push(`FAIL ${name}: ${e.stack || e}`);
  }

  // Prints every result and the closing line, then ends the process.
  finish() {
    for (const line of this.results) console.log(line);
    const passed = this.results.filter((l) => l.startsWith("ok")).length;
    console.log(`${passed} passed, ${this.failed} failed`);
    process.exit(this.failed ? 1 : 0);
  }
}

async function request(method, url, body, timeoutMs) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    const res = await fetch(url, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: ctrl.signal,
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json && json.value;
      throw new Error(
        `${method} ${url}: ${res.status} ${v ? v.error + ": " + v.message : ""}`,
      );
    }
    return json.value;
  } finally {
    clearTimeout(timer);
  }
}

export function descendants(pid) {
  if (!(pid > 1)) return [];
  try {
    const out = execFileSync("ps", ["-o", "pid=", "--ppid", String(pid)], {
      encoding: "utf8",
    });
    const kids = out.split(/\s+/).filter(Boolean).map(Number);
    return kids.flatMap((k) => [k, ...descendants(k)]);
  } catch {
    return [];
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export class Driver {
  // `args` go before the automation flag; `sessionTimeoutMs` bounds the program's start, which
  // may include a build when the program is a start-up script.
  constructor({
    driverPath,
    binary,
    env,
    args = [],
    sessionTimeoutMs = 30000,
    log = () => {},
  }) {
    this.driverPath = driverPath;
    this.binary = binary;
    this.env = env;
    this.args = args;
    this.sessionTimeoutMs = sessionTimeoutMs;
    this.log = log;
    this.proc = null;
    this.session = null;
    this.known = new Set();
  }

  async start() {
    this.known = new Set();
    this.port = await freePort();
    this.base = `http://127.0.0.1:${this.port}`;
    this.proc = spawn(
      this.driverPath,
      [`--port=${this.port}`, "--host=127.0.0.1"],
      {
        env: this.env,
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    this.proc.stdout.on("data", (d) => this.log(String(d)));
    this.proc.stderr.on("data", (d) => this.log(String(d)));
    const deadline = Date.now() + 10000;
    for (;;) {
      try {
        await request("GET", `${this.base}/status`, undefined, 1000);
        break;
      } catch (e) {
        if (Date.now() > deadline)
          throw new Error("WebKitWebDriver did not start: " + e.message);
        await sleep(100);
      }
    }
    // Without a display or the automation flag the new-session request hangs: bound it.
    const value = await request(
      "POST",
      `${this.base}/session`,
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary: this.binary,
              args: [...this.args, "--automation"],
            },
          },
        },
      },
      this.sessionTimeoutMs,
    );
    this.session = value.sessionId;
    for (const p of descendants(this.proc.pid)) this.known.add(p);
    // Longer than the longest wait a test asks of run() (a download under load: 90 s), which
    // bounds each script by its own time limit.
    await request("POST", this.url("/timeouts"), { script: 120000 }, 5000);
    return value.capabilities;
  }

  // The program's own process (WebKit's processes are its children), or null.
  programPid() {
    const exe = fs.realpathSync(this.binary);
    for (const p of descendants(this.proc?.pid)) {
      try {
        if (fs.readlinkSync(`/proc/${p}/exe`) === exe) return p;
      } catch {
        // ended meanwhile, or not ours to read
      }
    }
    return null;
  }

  url(path) {
    return `${this.base}/session/${this.session}${path}`;
  }

  get(path, timeoutMs = 10000) {
    return request("GET", this.url(path), undefined, timeoutMs);
  }

  post(path, body = {}, timeoutMs = 10000) {
    return request("POST", this.url(path), body, timeoutMs);
  }

  // Runs `body` as the inside of an async function in the page; resolves with its value or
  // rejects with the text it threw.
  async run(body, args = [], timeoutMs = 70000) {
    const script =
      "const done = arguments[arguments.length - 1];" +
      "(async (...args) => {" +
      body +
      "})(...Array.prototype.slice.call(arguments, 0, arguments.length - 1))" +
      ".then((v) => done({ ok: v === undefined ? null : v }), " +
      "(e) => done({ err: typeof e === 'string' ? e : String((e && e.message) || e) }));";
    const r = await this.post("/execute/async", { script, args }, timeoutMs);
    if (r && Object.prototype.hasOwnProperty.call(r, "err"))
      throw new Error(r.err);
    return r ? r.ok : r;
  }

  // Waits in the page until the expression `expr` holds (at most `ms`); resolves with its value.
  waitFor(expr, what, ms = 20000) {
    return this.run(
      `const end = Date.now() + ${ms};
       for (;;) {
         const v = (() => ${expr})();
         if (v) return v;
         if (Date.now() > end) throw "timed out waiting for " + ${JSON.stringify(what)};
         await new Promise((r) => setTimeout(r, 50));
       }`,
      [],
      ms + 10000,
    );
  }

  // Answers the dialog the host opened, or opens in a moment, through the test hook (`answer`:
  // { response } or { path }); throws `what` when none opens within `ms`.
  answerDialog(answer, what, ms = 10000) {
    return this.run(
      `const end = Date.now() + ${ms};
       for (;;) {
         try {
           return await __VL_IPC__.invoke("plugin:automation|answer_dialog", args[0]);
         } catch (e) {
           if (e !== "no dialog is open" || Date.now() > end) throw args[1] + ": " + e;
           await new Promise((r) => setTimeout(r, 100));
         }
       }`,
      [answer, what],
    );
  }

  // Waits until the page's bridge is in place and the page expression `ready` holds.
  waitForPage(ready = "true") {
    return this.run(`
      const end = Date.now() + 15000;
      while (!(window.__VL_IPC__ && (${ready}))) {
        if (Date.now() > end) throw "the page did not come up: " + location.href;
        await new Promise((r) => setTimeout(r, 50));
      }`);
  }

  async stop() {
    if (!this.proc) return;
    for (const p of descendants(this.proc.pid)) this.known.add(p);
    if (this.session) {
      try {
        await request("DELETE", this.url(""), undefined, 10000);
      } catch (e) {
        this.log("DELETE session failed: " + e.message + "\n");
      }
      this.session = null;
    }
    if (this.proc) {
      // Closing the session closes the view, which ends the program; give it a moment.
      const deadline = Date.now() + 5000;
      while ([...this.known].some(alive) && Date.now() < deadline)
        await sleep(50);
      for (const p of this.known) if (alive(p)) process.kill(p, "SIGKILL");
      if (alive(this.proc.pid)) this.proc.kill("SIGKILL");
      this.proc = null;
    }
  }
}
