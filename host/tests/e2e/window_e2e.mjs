// The real window under a display, driven through WebKitWebDriver: title and size, a command
// through the bridge, error texts, file reads (window_reads.mjs), an event followed and dropped,
// the refusal of calls from iframes, and a screenshot.
//
//   node window_e2e.mjs --binary <vidlarn> --driver <WebKitWebDriver> --out <folder>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {
  Checks,
  descendants,
  Driver,
  parseArgs,
  serveNothing,
  sleep,
  windowEnv,
  writeSettings,
} from "./webdriver.mjs";
import { fileReadChecks } from "./window_reads.mjs";

const SKIP = 77;
const args = parseArgs();

if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set, so the window cannot open (scripts/test.sh starts Xvfb)");
  process.exit(SKIP);
}
if (!args.driver || !fs.existsSync(args.driver)) {
  console.error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");
  process.exit(1);
}

const checks = new Checks();
const check = (name, fn) => checks.run(name, fn);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-e2e-"));
const outDir = args.out || tmp;
fs.mkdirSync(outDir, { recursive: true });
const dataHome = path.join(tmp, "data");
const downloads = path.join(tmp, "downloads");
const outside = path.join(tmp, "outside");
fs.mkdirSync(path.join(downloads, "Channel A"), { recursive: true });
fs.mkdirSync(outside, { recursive: true });
writeSettings(dataHome, downloads);
const secretPath = path.join(outside, "secret.txt");
fs.writeFileSync(secretPath, "not for the page");

// A page of another origin, for the cross-origin iframe.
const foreign = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/html" });
  res.end(`<!doctype html><script>
    (async () => {
      const report = { from: "cross", bridge: typeof window.__VL_IPC__ };
      try {
        const r = await fetch("vidlarn://localhost/__ipc/plugin%3Aautomation%7Cemit", {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ event: "iframe-breach", payload: "cross" }) });
        report.fetch = "answered " + r.status;
      } catch (e) { report.fetch = "refused"; }
      parent.postMessage(report, "*");
    })();
  </script>`);
});
await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
const foreignUrl = `http://127.0.0.1:${foreign.address().port}/`;

const { server: nothing, origin: nothingOrigin } = await serveNothing();

const logFile = fs.createWriteStream(path.join(outDir, "driver.log"));
const env = windowEnv(tmp, nothingOrigin);

// The desktop's browser, as the window's desktop sees it: a handler of web addresses that
// writes down each address it is given.
const opened = path.join(tmp, "opened.txt");
const browser = path.join(tmp, "browser.sh");
fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, {
  mode: 0o755,
});
fs.mkdirSync(path.join(env.XDG_DATA_HOME, "applications"), { recursive: true });
fs.writeFileSync(
  path.join(env.XDG_DATA_HOME, "applications", "vl-test-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\n` +
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
);
fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
fs.writeFileSync(
  path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/http=vl-test-browser.desktop\n" +
    "x-scheme-handler/https=vl-test-browser.desktop\n",
);
const openedLines = () =>
  fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
// Every file and folder under `root` (but those in `skip`) with its size and modification time.
const treeSnapshot = (root, skip = []) => {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (skip.includes(p)) continue;
      const st = fs.statSync(p);
      out[path.relative(root, p)] = e.isDirectory() ? "folder" : `${st.size} ${st.mtimeMs}`;
      if (e.isDirectory()) walk(p);
    }
  };
  walk(root);
  return out;
};

// Starts another instance of the program with `env` and waits (at most 15 s) for it to end.
const startAgain = async (env) => {
  const child = spawn(path.resolve(args.binary), [], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      resolve("still running after 15 s");
    }, 15000);
    child.on("exit", (c) => {
      clearTimeout(timer);
      resolve(c);
    });
  });
  return { code, stderr };
};

const driver = new Driver({
  driverPath: args.driver,
  binary: path.resolve(args.binary),
  env,
  log: (s) => logFile.write(s),
});

const watchdog = setTimeout(async () => {
  console.error("e2e: overall time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 150000);

try {
  await driver.start();

  // The page is up once the root holds the interface and the bridge is in place.
  await driver.waitForPage(`document.getElementById("root")?.children.length`);

  await check("window title and size", async () => {
    assert.equal(await driver.run(`return __VL_IPC__.invoke("plugin:window|title")`), "Vidlarn");
    const rect = await driver.get("/window/rect");
    assert.equal(rect.width, 1200, JSON.stringify(rect));
    assert.equal(rect.height, 800, JSON.stringify(rect));
    const scale = await driver.run(`return __VL_IPC__.invoke("plugin:window|scale_factor")`);
    const inner = await driver.run(`return __VL_IPC__.invoke("plugin:window|inner_size")`);
    assert.deepEqual(inner, { width: 1200 * scale, height: 800 * scale });
    assert.equal(await driver.run(`return __VL_IPC__.invoke("plugin:window|is_resizable")`), true);
    const origin = await driver.run(`return location.href`);
    assert.equal(origin, "vidlarn://localhost/");
  });

  await check("without a render node to open, the engine paints with the processor", async () => {
    const web = descendants(driver.programPid()).find((p) => {
      try {
        return fs.readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProc");
      } catch {
        return false;
      }
    });
    assert.ok(web, "no web process");
    const environ = fs.readFileSync(`/proc/${web}/environ`, "utf8").split("\0");
    const valueOf = (name) => environ.find((e) => e.startsWith(`${name}=`))?.slice(name.length + 1);
    let renderNode = false;
    try {
      renderNode = fs.readdirSync("/dev/dri").some((n) => {
        try {
          fs.accessSync(`/dev/dri/${n}`, fs.constants.R_OK | fs.constants.W_OK);
          return n.startsWith("renderD");
        } catch {
          return false;
        }
      });
    } catch {
      // no /dev/dri: no render node
    }
    // Painting with the processor, compositing on two rasterizer threads; a value the user set
    // stays.
    for (const [name, chosen] of [
      ["WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"],
      ["LP_NUM_THREADS", "2"],
    ])
      assert.equal(valueOf(name), process.env[name] ?? (renderNode ? undefined : chosen), name);
  });

  await check("the page's origin serves the embedded files", async () => {
    const r = await driver.run(`
      const get = async (p) => {
        const res = await fetch(p);
        return { status: res.status, type: res.headers.get("Content-Type"), text: await res.text() };
      };
      return { icon: await get("/favicon.svg"), page: await get("/"), deep: await get("/channel/UC1/") };`);
    assert.deepEqual(r.icon, {
      status: 200,
      type: "image/svg+xml",
      text: fs.readFileSync(path.join(args.dist, "favicon.svg"), "utf8"),
    });
    const index = fs.readFileSync(path.join(args.dist, "index.html"), "utf8");
    assert.deepEqual(r.page, { status: 200, type: "text/html", text: index });
    assert.deepEqual(r.deep, r.page);
  });

  await check("commands through the bridge", async () => {
    const echoed = await driver.run(
      `return __VL_IPC__.invoke("plugin:automation|echo", { text: "ü <b>", n: [1, 2] })`,
    );
    assert.deepEqual(echoed, { text: "ü <b>", n: [1, 2] });
    // A large JSON answer goes compressed and arrives whole.
    const large = await driver.run(
      `const real = window.fetch;
       let kind = null;
       window.fetch = (...a) => real(...a).then((res) => ((kind = res.headers.get("X-Vl-Answer")), res));
       try {
         const text = "ü <b> ".repeat(20000);
         const back = await __VL_IPC__.invoke("plugin:automation|echo", { text, n: [1, 2] });
         return { same: back.text === text && back.n.length === 2, kind };
       } finally {
         window.fetch = real;
       }`,
    );
    assert.deepEqual(large, { same: true, kind: "json-gzip" });
    assert.equal(await driver.run(`return __VL_IPC__.invoke("plugin:app|version")`), "0.3.4");
    // An application command goes through the dispatcher to its body.
    const settings = await driver.run(`return __VL_IPC__.invoke("get_settings")`);
    assert.deepEqual(settings, {
      download_directory: downloads,
      enable_quality_selection: false,
    });
  });

  await check("a second start on the same data folder leaves it alone", async () => {
    const appDir = path.join(dataHome, "com.olvo.vidlarn");
    // A leftover of the kind a start-up sweeps; the second start must not take it.
    fs.writeFileSync(path.join(appDir, "queue.json.tmp-4242"), "partial");
    // Everything but the web view's own storage, which the first window may write at any time.
    const before = treeSnapshot(appDir, [path.join(appDir, "webview")]);
    const { code, stderr } = await startAgain(env);
    assert.equal(code, 0);
    assert.equal(stderr, "Vidlarn is already running\n");
    assert.deepEqual(treeSnapshot(appDir, [path.join(appDir, "webview")]), before);
    // The first window goes on answering.
    assert.equal(await driver.run(`return __VL_IPC__.invoke("plugin:app|name")`), "Vidlarn");
  });

  await check("a lock file that cannot be opened stops the start", async () => {
    // A folder where the lock file belongs: the lock cannot be taken, so no instance may start.
    const home = path.join(tmp, "unlockable");
    const appDir = path.join(home, "com.olvo.vidlarn");
    fs.mkdirSync(path.join(appDir, "vidlarn.lock"), { recursive: true });
    fs.writeFileSync(path.join(appDir, "queue.json"), "[]");
    const before = treeSnapshot(home);
    const { code, stderr } = await startAgain({ ...env, XDG_DATA_HOME: home });
    assert.equal(code, 1);
    assert.equal(
      stderr,
      "Vidlarn cannot start: the data folder's lock cannot be taken: cannot open " +
        path.join(appDir, "vidlarn.lock") +
        ": Is a directory\n",
    );
    assert.deepEqual(treeSnapshot(home), before);
  });

  await check("error texts", async () => {
    const err = (cmd, a = {}) =>
      driver.run(
        `try { await __VL_IPC__.invoke(args[0], args[1]); return "no error"; } catch (e) { return e; }`,
        [cmd, a],
      );
    assert.equal(await err("no_such_command"), "Command no_such_command not found");
    assert.equal(
      await err("plugin:http|fetch", { url: "http://127.0.0.1/" }),
      "Command plugin:http|fetch not allowed by ACL",
    );
    assert.equal(
      await err("plugin:shell|execute"),
      "Command plugin:shell|execute not allowed by ACL",
    );
    assert.equal(
      await err("plugin:window|set_title", { title: "x" }),
      "Command plugin:window|set_title not allowed by ACL",
    );
    assert.equal(
      await err("plugin:fs|read_file", { path: secretPath }),
      "forbidden path: " + secretPath,
    );
    assert.equal(
      await err("plugin:fs|read_file"),
      "invalid args `path` for command `read_file`: command read_file missing required key path",
    );
    assert.equal(
      await err("plugin:fs|read_file", { path: 5 }),
      "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string",
    );
    assert.equal(
      await err("plugin:opener|open_url", { url: "file:///etc/passwd" }),
      "Not allowed to open url file:///etc/passwd",
    );
    assert.equal(
      await err("plugin:shell|open", { path: "/bin/sh" }),
      "Not allowed to open path /bin/sh",
    );
    assert.equal(
      await err("plugin:fs|read_file", {
        path: path.join(downloads, "..", "outside", "secret.txt"),
      }),
      "forbidden path: " + path.join(downloads, "..", "outside", "secret.txt"),
    );
  });

  await check("hostile depths in plugin arguments answer the argument error", async () => {
    // The page's own JSON.stringify cannot write 100,000 levels, but a page may send any text:
    // the bodies are written by hand and handed to the bridge in its place.
    const answers = await driver.run(
      `const deep = "[".repeat(100000) + "1" + "]".repeat(100000);
       const bodies = {
         emit: '{"event":"e2e-deep","payload":' + deep + "}",
         open: '{"options":{"title":"t","filters":' + deep + "}}",
       };
       const stringify = JSON.stringify;
       JSON.stringify = (v, ...rest) => (v && v.raw ? bodies[v.raw] : stringify(v, ...rest));
       const err = async (cmd, raw) => {
         try { await __VL_IPC__.invoke(cmd, { raw }); return "no error"; } catch (e) { return String(e); }
       };
       try {
         return [
           await err("plugin:event|emit", "emit"),
           await err("plugin:dialog|open", "open"),
           await __VL_IPC__.invoke("plugin:app|name"),
         ];
       } finally {
         JSON.stringify = stringify;
       }`,
    );
    assert.deepEqual(answers, [
      "invalid args `payload` for command `emit`: recursion limit exceeded",
      "invalid args `options` for command `open`: recursion limit exceeded",
      "Vidlarn",
    ]);
  });

  await fileReadChecks({ driver, check, folder: path.join(downloads, "Channel A") });

  await check("the read scope follows the stored download directory", async () => {
    const moved = path.join(tmp, "moved");
    fs.mkdirSync(moved);
    const handed = path.join(downloads, "Channel A", "handed.mp4");
    const left = path.join(downloads, "left.mp4");
    const fresh = path.join(moved, "fresh.mp4");
    for (const f of [handed, left, fresh]) fs.writeFileSync(f, path.basename(f));
    const r = await driver.run(
      `const [handed, left, fresh, moved] = args;
       const read = async (p) => {
         try {
           return new TextDecoder().decode(await __VL_IPC__.invoke("plugin:fs|read_file", { path: p }));
         } catch (e) {
           return e;
         }
       };
       const before = [await read(left), await read(fresh)];
       await __VL_IPC__.invoke("plugin:automation|admit", { path: handed });
       await __VL_IPC__.invoke("set_download_directory", { directory: moved });
       return { before, after: [await read(handed), await read(left), await read(fresh)] };`,
      [handed, left, fresh, moved],
    );
    assert.deepEqual(r, {
      before: ["left.mp4", "forbidden path: " + fresh],
      after: ["handed.mp4", "forbidden path: " + left, "fresh.mp4"],
    });
  });

  await check("events reach every listener of their name, and none after unlisten", async () => {
    const r = await driver.run(`
      const got = [];
      const ipc = __VL_IPC__;
      const listen = (tag, event) =>
        ipc.invoke("plugin:event|listen", {
          event,
          target: { kind: "Any" },
          handler: ipc.transformCallback((e) => got.push([tag, e])),
        });
      const a = await listen("a", "e2e-event");
      const b = await listen("b", "e2e-event");
      await listen("other", "e2e-other");
      const emit = (payload) => ipc.invoke("plugin:automation|emit", { event: "e2e-event", payload });
      const wait = async (n) => {
        const end = Date.now() + 5000;
        while (got.length < n && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      };
      await emit({ n: 1, s: "ä" });
      await wait(2);
      await ipc.invoke("plugin:event|unlisten", { event: "e2e-event", eventId: a });
      await emit({ n: 2 });
      await wait(3);
      await ipc.invoke("plugin:event|unlisten", { event: "e2e-event", eventId: b });
      await emit({ n: 3 });
      await new Promise((r) => setTimeout(r, 500));
      return { a, b, got: got.sort((x, y) => (x[0] < y[0] ? -1 : 1)) };`);
    assert.equal(typeof r.a, "number");
    assert.notEqual(r.a, r.b);
    assert.deepEqual(r.got, [
      ["a", { event: "e2e-event", id: r.a, payload: { n: 1, s: "ä" } }],
      ["b", { event: "e2e-event", id: r.b, payload: { n: 1, s: "ä" } }],
      ["b", { event: "e2e-event", id: r.b, payload: { n: 2 } }],
    ]);
  });

  await check(
    "foreign pages open in the desktop's browser; the window stays on the app",
    async () => {
      const away = foreignUrl + "away?x=1";
      // A listener from before the navigation must still hear events after it.
      await driver.run(
        `window.__heard = [];
       const ipc = __VL_IPC__;
       await ipc.invoke("plugin:event|listen", {
         event: "e2e-after-nav",
         target: { kind: "Any" },
         handler: ipc.transformCallback((e) => window.__heard.push(e.payload)),
       });
       const a = document.createElement("a");
       a.id = "e2e-away";
       a.href = args[0];
       a.textContent = "away";
       a.style = "position:fixed;top:10px;left:10px;z-index:99999;background:#fff;padding:8px";
       document.body.appendChild(a);`,
        [away],
      );
      const link = Object.values(
        await driver.post("/element", {
          using: "css selector",
          value: "#e2e-away",
        }),
      )[0];
      await driver.post(`/element/${link}/click`);
      const end = Date.now() + 15000;
      while (!openedLines().length && Date.now() < end) await sleep(100);
      assert.deepEqual(openedLines(), [away]);
      // A page script that sends the window away without the user: nothing opens, nothing moves.
      await driver.run(`location.href = args[0];`, [foreignUrl + "scripted"]);
      await sleep(1500);
      const r = await driver.run(
        `document.getElementById("e2e-away").remove();
       await __VL_IPC__.invoke("plugin:automation|emit", { event: "e2e-after-nav", payload: 7 });
       const end = Date.now() + 5000;
       while (!window.__heard.length && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
       return { href: location.href, heard: window.__heard };`,
      );
      assert.deepEqual(r, { href: "vidlarn://localhost/", heard: [7] });
      assert.deepEqual(openedLines(), [away]);
    },
  );

  await check("iframes get nothing", async () => {
    const r = await driver.run(
      `const ipc = __VL_IPC__;
       const breaches = [];
       const handler = ipc.transformCallback((e) => breaches.push(e.payload));
       const id = await ipc.invoke("plugin:event|listen", { event: "iframe-breach", target: { kind: "Any" }, handler });
       const reports = [];
       window.addEventListener("message", (e) => reports.push(e.data));
       const same = document.createElement("iframe");
       same.srcdoc = \`<script>
         (async () => {
           const report = { from: "same", bridge: typeof window.__VL_IPC__, parentOrigin: parent.location.origin };
           const tries = [];
           for (const headers of [{ "Content-Type": "application/json" },
                                  { "Content-Type": "application/json", "X-Vl-Token": "0".repeat(32) }]) {
             try {
               const r = await fetch("vidlarn://localhost/__ipc/plugin%3Aautomation%7Cemit", {
                 method: "POST", headers, body: JSON.stringify({ event: "iframe-breach", payload: "same" }) });
               tries.push("answered " + r.status);
             } catch (e) { tries.push("refused"); }
           }
           report.fetch = tries.join(",");
           parent.postMessage(report, "*");
         })();
       <\/script>\`;
       document.body.appendChild(same);
       const cross = document.createElement("iframe");
       cross.src = args[0];
       document.body.appendChild(cross);
       const end = Date.now() + 15000;
       while (reports.length < 2 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
       await new Promise((r) => setTimeout(r, 300));
       await ipc.invoke("plugin:event|unlisten", { event: "iframe-breach", eventId: id });
       same.remove();
       cross.remove();
       return { reports: reports.sort((a, b) => (a.from < b.from ? -1 : 1)), breaches };`,
      [foreignUrl],
    );
    assert.deepEqual(r.breaches, []);
    assert.deepEqual(r.reports, [
      { from: "cross", bridge: "undefined", fetch: "refused" },
      {
        from: "same",
        bridge: "undefined",
        parentOrigin: "vidlarn://localhost",
        fetch: "refused,refused",
      },
    ]);
  });

  await driver.run(`localStorage.setItem("vidlarn-offline-mode", "true")`);

  await check("screenshot", async () => {
    await driver.run(
      `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
    );
    const png = Buffer.from(await driver.get("/screenshot", 20000), "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    fs.writeFileSync(path.join(outDir, "window.png"), png);
  });
  await driver.stop();

  // The page's storage outlives the run.
  await check("storage kept between runs", async () => {
    await driver.start();
    await driver.waitForPage();
    const stored = await driver.run(`return localStorage.getItem("vidlarn-offline-mode")`);
    assert.equal(stored, "true");
  });
} catch (e) {
  checks.fail("set-up", e);
} finally {
  await driver.stop().catch(() => {});
  clearTimeout(watchdog);
  foreign.close();
  nothing.close();
  logFile.end();
  fs.rmSync(tmp, { recursive: true, force: true });
}

checks.finish();
